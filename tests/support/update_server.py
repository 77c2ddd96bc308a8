"""Loopback HTTPS server of the update tests and benchmarks.

Serves the files below --root on 127.0.0.1 with the given certificate and
prints "PORT <n>" once it listens. The first path segment picks how a file is
sent:

  /files/<f>          whole file with Content-Length
  /nolength/<f>       whole file without Content-Length (end of body = close)
  /truncated/<f>      Content-Length of the whole file, half of it sent, closed
  /trickle/<f>        Content-Length, 32 bytes every 100 ms (?chunk=<bytes>&delay=<s>)
  /stall/<f>          Content-Length, 64 bytes, then nothing for 10 minutes
  /redirect/<p>       302 to https://127.0.0.1:<port>/<p>
  /redirect-http/<p>  302 to http://127.0.0.1:<port>/<p>

Anything else, or a missing file, is 404.
"""
import argparse
import http.server
import os
import shutil
import socketserver
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    root = "."

    def log_message(self, *args):
        pass

    def setup(self):
        self.request.settimeout(30)
        self.request.do_handshake()
        self.request.settimeout(None)
        super().setup()

    def _file(self, rel):
        path = os.path.realpath(os.path.join(self.root, rel))
        root = os.path.realpath(self.root)
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return None
        return path

    def _send_head(self, size, length=True):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length:
            self.send_header("Content-Length", str(size))
        self.end_headers()

    def do_GET(self):
        path, _, query = self.path.partition("?")
        params = urllib.parse.parse_qs(query)
        parts = path.lstrip("/").split("/", 1)
        mode = parts[0]
        rest = parts[1] if len(parts) > 1 else ""
        port = self.server.server_address[1]
        if mode in ("redirect", "redirect-http"):
            scheme = "https" if mode == "redirect" else "http"
            self.send_response(302)
            self.send_header("Location", "%s://127.0.0.1:%d/%s" % (scheme, port, rest))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        f = self._file(rest) if mode in (
            "files", "nolength", "truncated", "trickle", "stall") else None
        if f is None:
            self.send_error(404)
            return
        size = os.path.getsize(f)
        try:
            with open(f, "rb") as src:
                if mode == "files":
                    self._send_head(size)
                    shutil.copyfileobj(src, self.wfile, 1 << 20)
                elif mode == "nolength":
                    self._send_head(size, length=False)
                    shutil.copyfileobj(src, self.wfile, 1 << 20)
                elif mode == "truncated":
                    self._send_head(size)
                    self.wfile.write(src.read(size // 2))
                elif mode == "trickle":
                    self._send_head(size)
                    n = int(params.get("chunk", ["32"])[0])
                    delay = float(params.get("delay", ["0.1"])[0])
                    while True:
                        chunk = src.read(n)
                        if not chunk:
                            break
                        self.wfile.write(chunk)
                        self.wfile.flush()
                        time.sleep(delay)
                elif mode == "stall":
                    self._send_head(size)
                    self.wfile.write(src.read(64))
                    self.wfile.flush()
                    time.sleep(600)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        sock, addr = self.socket.accept()
        # The handshake happens in the request's own thread.
        return self.context.wrap_socket(
            sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    args = ap.parse_args()

    Handler.root = args.root
    httpd = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    httpd.context = ctx
    print("PORT %d" % httpd.server_address[1], flush=True)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

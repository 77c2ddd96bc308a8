"""The analysis program from outside: wrong switches, a missing reference file,
the back end on a socket pair, and an unattended screenshot.

Usage: derazid_test.py <derazid executable> <startup check executable>
"""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

DERAZID, STARTUP = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what, detail=""):
    if not ok:
        failures.append(f"{what}\n{detail}")


def env_for(root):
    env = dict(os.environ, VANTOREL_ROOT=root, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    return env


def new_root(base):
    """A Vantorel root made by the start-up check, whose update page refuses at once."""
    root = tempfile.mkdtemp(dir=base)
    subprocess.run([STARTUP], env=env_for(root), check=True, capture_output=True)
    with open(os.path.join(root, "reffiles", "site_settings.toml"), "w") as f:
        f.write('update_page_url = "https://127.0.0.1:9/"\n')
    return root


def recv(sock):
    """One message of the pipe: a 4-byte big-endian length, then UTF-8 JSON."""
    head = b""
    while len(head) < 4:
        part = sock.recv(4 - len(head))
        if not part:
            return "<end of pipe>"
        head += part
    (n,) = struct.unpack(">I", head)
    body = b""
    while len(body) < n:
        body += sock.recv(n - len(body))
    return json.loads(body.decode("utf-8"))


def send(sock, value):
    body = json.dumps(value).encode("utf-8")
    sock.sendall(struct.pack(">I", len(body)) + body)


def back_end(root, extra_env=None):
    """derazid -b on the child end of a socket pair; returns (process, our end)."""
    ours, theirs = socket.socketpair()
    ours.settimeout(30)
    env = env_for(root)
    env.update(extra_env or {})
    p = subprocess.Popen(
        [DERAZID, "-b", "-h", "10", "-c", "2", "--gmp-level", "0", "--pipe-fd", str(theirs.fileno())],
        pass_fds=[theirs.fileno()], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    theirs.close()
    return p, ours


base = tempfile.mkdtemp(prefix="derazid_test_")
try:
    # Wrong switches: one line naming the switch, status 2, nothing created.
    for args, named in [(["-c", "4"], "-c"), (["-h"], "-h"), (["-h", "x"], "-h"), (["-c"], "-c"),
                        (["-c", "two"], "-c"), (["--bogus"], "--bogus")]:
        root = os.path.join(base, "never")
        r = subprocess.run([DERAZID] + args, env=env_for(root), capture_output=True, text=True, timeout=60)
        out = r.stdout + r.stderr
        check(r.returncode == 2, f"{args}: status {r.returncode}, expected 2", out)
        check(named in out, f"{args}: no line naming {named}", out)
        check(not os.path.exists(root), f"{args}: the root was created")

    # The back end: "Pipe is set up." first, an unknown key, then shut_down.
    root = new_root(base)
    p, ours = back_end(root)
    check(recv(ours) == "Pipe is set up.", "back end: first message")
    send(ours, ["shutdown", None])
    reply = recv(ours)
    check(reply == "AA: Could not handle the instruction key: shutdown", "back end: unknown key", reply)
    send(ours, ["shut_down", None])
    check(recv(ours) == "AA: Received shut_down", "back end: shut_down reply")
    out, _ = p.communicate(timeout=60)
    check(p.returncode == 0, f"back end: status {p.returncode} after shut_down", out)
    check("Backend mode: True" in out, "back end: banner", out)

    # Acquire gone: the end of the pipe closes the back end too.
    p, ours = back_end(root)
    check(recv(ours) == "Pipe is set up.", "back end 2: first message")
    ours.close()
    out, _ = p.communicate(timeout=60)
    check(p.returncode == 0, f"back end: status {p.returncode} after the pipe closed", out)

    # A missing mold table: "Pipe is set up." still comes first, then the box,
    # status 1.
    root = new_root(base)
    os.remove(os.path.join(root, "reffiles", "MoldCal_2_5.csv"))
    p, ours = back_end(root, {"VANTOREL_UNATTENDED": "1"})
    check(recv(ours) == "Pipe is set up.", "missing table: first message")
    out, _ = p.communicate(timeout=60)
    check(p.returncode == 1, f"missing table: status {p.returncode}, expected 1", out)
    check("BOX Missing Reference File(s): Critical file not found: " in out and "run Update." in out,
          "missing table: no box", out)

    # Unattended screenshot of the main window.
    root = new_root(base)
    png = os.path.join(base, "main.png")
    r = subprocess.run([DERAZID, "--screenshot", png], env=env_for(root), capture_output=True, text=True,
                       timeout=120)
    check(r.returncode == 0, f"screenshot: status {r.returncode}", r.stdout + r.stderr)
    with open(png, "rb") as f:
        check(f.read(8) == b"\x89PNG\r\n\x1a\n", "screenshot: not a PNG")
finally:
    shutil.rmtree(base, ignore_errors=True)

if failures:
    print("FAIL:\n" + "\n".join(failures))
    sys.exit(1)
print("ok")

"""The live back end as the acquisition program sees it: derazid -b in a child
process on a socket pair, played one table of messages (item sent, the replies
in order, a console line), then two items at once, "shut_down", and the end of
the pipe; last, an unattended screenshot of the back end.

Usage: back_end_pipe_test.py <derazid executable> <startup check executable>
"""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

DERAZID, STARTUP = sys.argv[1], sys.argv[2]
failures = []
END = "<end of pipe>"


def check(ok, what, detail=""):
    if not ok:
        failures.append(f"{what}\n{detail}")


def env_for(root):
    env = dict(os.environ, VANTOREL_ROOT=root, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    return env


def new_root(base):
    """A root made by the start-up check; the back end scans the folder "live"."""
    root = tempfile.mkdtemp(dir=base)
    subprocess.run([STARTUP], env=env_for(root), check=True, capture_output=True)
    live = os.path.join(root, "live")
    os.makedirs(live)
    with open(os.path.join(root, "reffiles", "TarnLog.pkl"), "w") as f:
        json.dump({"currentDir": "", "currentPath": live, "lastCCFileName": None,
                   "currentSavePrefix": "", "dv_fluor_mode": True}, f)
    return root


def recv(sock):
    """One message: a 4-byte big-endian length, then UTF-8 JSON."""
    head = b""
    while len(head) < 4:
        part = sock.recv(4 - len(head))
        if not part:
            return END
        head += part
    (n,) = struct.unpack(">I", head)
    body = b""
    while len(body) < n:
        part = sock.recv(n - len(body))
        if not part:
            return END
        body += part
    return json.loads(body.decode("utf-8"))


def frame(value):
    body = json.dumps(value).encode("utf-8")
    return struct.pack(">I", len(body)) + body


def back_end(root, log):
    """derazid -b on the child end of a socket pair; (process, our end)."""
    ours, theirs = socket.socketpair()
    ours.settimeout(30)
    p = subprocess.Popen(
        [DERAZID, "-b", "-h", "10", "-c", "2", "--gmp-level", "0", "--pipe-fd", str(theirs.fileno())],
        pass_fds=[theirs.fileno()], env=env_for(root), stdout=log, stderr=subprocess.STDOUT)
    theirs.close()
    return p, ours


def exits_within(p, seconds):
    try:
        p.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return False


PROBE = ["probe", None]
PROBE_REPLY = "AA: Could not handle the instruction key: probe"

base = tempfile.mkdtemp(prefix="back_end_pipe_test_")
try:
    root = new_root(base)
    here = os.path.join(base, "elsewhere")
    os.makedirs(here)
    link = os.path.join(base, "link_to_elsewhere")
    os.symlink(here, link)
    missing = os.path.join(base, "no_such_folder")

    # (item sent, replies in order, a console line or None)
    table = [
        (["update_path", link], ["AA: Received update_path"],
         "AA: Updated current search path: " + os.path.realpath(link)),
        (["update_path", missing], ["AA: Received update_path"],
         "AA Error: Current search path not updated, path does not exist: " + missing),
        (["set_fluor_mode", 1], ["AA: Received set_fluor_mode = 1"], None),
        (["set_fluor_mode", "on"],
         ["AA: Received set_fluor_mode = 'on'", "AA: Could not parse the tuple: ('set_fluor_mode', 'on')"],
         None),
        (["set_fluor_mode", False], ["AA: Received set_fluor_mode = False"], None),
        (["combine_stats", [1, 2]], ["AA: Received combine_stats"], None),
        (["reload_mold_cal", None], ["AA: Received reload_mold_cal"], None),
        (["shutdown", None], ["AA: Could not handle the instruction key: shutdown"], None),
        (["update_path", 5], ["AA: Could not parse the tuple: ('update_path', 5)"], None),
        ("a plain text", [], "AA Error: parse_conn_item() expected tuple, got <class 'str'>"),
        (42, [], "AA Error: parse_conn_item() expected tuple, got <class 'int'>"),
        (None, [], None),
        (["a", 1, 2], ["AA: Could not parse the tuple: ('a', 1, 2)"], None),
        (["single"], ["AA: Could not parse the tuple: ('single',)"], None),
        ([1, 2], ["AA: Could not parse the tuple: (1, 2)"], None),
    ]

    log_path = os.path.join(base, "child.log")
    with open(log_path, "w") as log:
        p, ours = back_end(root, log)
        check(recv(ours) == "Pipe is set up.", "the first message")
        for item, replies, _ in table:
            # The probe's reply closes the item's replies: a missing reply shows
            # as the probe's coming first.
            ours.sendall(frame(item) + frame(PROBE))
            got = []
            while True:
                m = recv(ours)
                if m in (PROBE_REPLY, END):
                    break
                got.append(m)
            check(got == replies, f"{item!r}: replies {got!r}, expected {replies!r}")

        # Two items at once are handled in two ticks, in order.
        ours.sendall(frame(["first", None]) + frame(["second", None]))
        a = recv(ours)
        t_a = time.monotonic()
        b = recv(ours)
        t_b = time.monotonic()
        check([a, b] == ["AA: Could not handle the instruction key: first",
                         "AA: Could not handle the instruction key: second"], f"two items: {a!r}, {b!r}")
        # A rough look from outside (the exact one is in-process): a tick apart.
        check(t_b - t_a >= 0.02, f"two items answered {1000 * (t_b - t_a):.0f} ms apart, within one tick")

        # shut_down: its reply, nothing read after it, the child gone within 2 s.
        ours.sendall(frame(["shut_down", None]) + frame(["reload_mold_cal", None]))
        check(recv(ours) == "AA: Received shut_down", "shut_down reply")
        t0 = time.monotonic()
        ended = exits_within(p, 2.0)
        check(ended, "the child still runs 2 s after shut_down")
        check(recv(ours) == END, "an item after shut_down was answered")
        check(p.returncode == 0, f"status {p.returncode} after shut_down")
        ours.close()
    with open(log_path) as f:
        out = f.read()
    for item, _, line in table:
        if line:
            check(line in out, f"{item!r}: no console line {line!r}", out)
    check("AA: Received shut_down" in out, "shut_down not on the console", out)
    check("AA Warning" not in out and "Process existing files?" not in out,
          "unexpected warning or question", out)

    # The acquisition program gone: closing our end ends the child too.
    log_path = os.path.join(base, "child2.log")
    with open(log_path, "w") as log:
        p, ours = back_end(root, log)
        check(recv(ours) == "Pipe is set up.", "second child: the first message")
        ours.close()
        ended = exits_within(p, 2.0)
        check(ended, "the child still runs 2 s after its pipe closed")
        check(p.returncode == 0, f"status {p.returncode} after the pipe closed")
    with open(log_path) as f:
        out = f.read()
    check("AA: Pipe to Acquire closed, shutting down." in out, "no line for the closed pipe", out)

    # Unattended: an idle back end leaves its task queue empty, so the
    # screenshot is written and the program ends by itself.
    png = os.path.join(base, "back_end.png")
    r = subprocess.run([DERAZID, "-b", "-h", "10", "--screenshot", png], env=env_for(root),
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, f"back-end screenshot: status {r.returncode}", r.stdout + r.stderr)
    check(os.path.exists(png) and open(png, "rb").read(8) == b"\x89PNG\r\n\x1a\n",
          "back-end screenshot: no PNG")
finally:
    shutil.rmtree(base, ignore_errors=True)

if failures:
    print("FAIL:\n" + "\n".join(failures))
    sys.exit(1)
print("ok")

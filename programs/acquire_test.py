"""The acquisition program from outside, driven by a UI script: "-f" with its
live back end as a child of the same executable, a single acquisition saved
as a numbered raw file with its database row, the orderly close, a script
step that times out, and a missing reference file.

Usage: acquire_test.py <acquire executable> <startup check executable>
"""
import datetime
import glob
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

import h5py

ACQUIRE, STARTUP = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what, detail=""):
    if not ok:
        failures.append(f"{what}\n{detail}")


def env_for(root, script=None):
    env = dict(os.environ, VANTOREL_ROOT=root, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    env.pop("VANTOREL_UI_SCRIPT", None)
    if script:
        env["VANTOREL_UI_SCRIPT"] = script
    return env


def new_root(base):
    """A Vantorel root made by the start-up check, whose update page refuses at once."""
    root = tempfile.mkdtemp(dir=base)
    subprocess.run([STARTUP], env=env_for(root), check=True, capture_output=True)
    with open(os.path.join(root, "reffiles", "site_settings.toml"), "w") as f:
        f.write('update_page_url = "https://127.0.0.1:9/"\n')
    return root


def run(root, args, steps=None, extra_env=None, timeout=180):
    """Runs acquire in a session of its own; returns (status, output read so far, session id)."""
    script = None
    if steps is not None:
        script = os.path.join(root, "ui_script.json")
        with open(script, "w") as f:
            json.dump(steps, f)
    out_path = os.path.join(root, "console.txt")
    env = env_for(root, script)
    env.update(extra_env or {})
    with open(out_path, "w") as out:
        p = subprocess.Popen([ACQUIRE] + args, env=env, stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True)
        try:
            status = p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            status = "timed out"
    return status, out_path, p.pid


def read(path):
    with open(path) as f:
        return f.read()


def wait_for(path, text, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if text in read(path):
            return True
        time.sleep(0.1)
    return text in read(path)


def session_gone(sid, seconds):
    """True when no process of the session is left (after `seconds` at most)."""
    end = time.time() + seconds
    while True:
        try:
            os.killpg(sid, 0)
        except ProcessLookupError:
            return True
        if time.time() > end:
            os.killpg(sid, signal.SIGKILL)
            return False
        time.sleep(0.1)


base = tempfile.mkdtemp(prefix="acquire_test_")
try:
    # ---- "-f": the simulated instrument, the back end, one acquisition, the close.
    root = new_root(base)
    W = "KVX Control"
    steps = [
        {"program": "acquire", "action": "wait_line", "line": "Received from AA: Pipe is set up."},
        {"program": "back_end", "action": "wait_line", "line": "Backend mode: True"},
        {"program": "acquire", "action": "screenshot", "window": "Mock Instrument",
         "png": os.path.join(root, "mock.png")},
        {"program": "acquire", "action": "set_text", "window": W, "widget": "moldIDEntry",
         "text": "E12.3.4"},
        {"program": "acquire", "action": "set_text", "window": W,
         "widget": "cartridge_box_date_entry", "text": "240101"},
        {"program": "acquire", "action": "click", "window": W, "widget": "acquire_single_button"},
        {"program": "acquire", "action": "screenshot", "window": "Latest acquisition",
         "png": os.path.join(root, "live.png")},
        {"program": "acquire", "action": "screenshot", "window": W,
         "png": os.path.join(root, "main.png")},
        {"program": "acquire", "action": "answer", "title": "Attention!", "button": "ok"},
        {"program": "acquire", "action": "close", "window": W},
    ]
    status, out_path, sid = run(root, ["-f"], steps)
    out = read(out_path)
    check(status == 0, f"acquire -f: status {status}", out)
    for line in ["Received from AA: Pipe is set up.", "UI script: 9 steps done.",
                 "BOX Attention!: Are you sure you want to exit?",
                 "BOX Instrument Shutdown Reminders: Now is the time to:",
                 "AA engine process closed successfully."]:
        check(line in out, f"acquire -f printed no line {line!r}", out)
    check("BOX Hardware Error" not in out, "acquire -f: a Hardware Error box", out)
    check(os.path.getsize(os.path.join(root, "mock.png")) > 0, "no Mock Instrument window")
    # The back end heard the shut-down and ended by itself.
    check(wait_for(out_path, "AA: Received shut_down", 20), "the back end heard no shut_down",
          read(out_path))
    check(session_gone(sid, 20), "a process of acquire -f was left running", read(out_path))

    day = datetime.date.today().strftime("%Y%m%d")
    data = os.path.join(root, "Data")
    raw = os.path.join(data, f"{day}_0000.h5")
    check(os.path.isfile(raw), f"no raw file {raw}", "\n".join(os.listdir(data)))
    check(not glob.glob(os.path.join(data, "*.saving*")), "a temporary file was left",
          "\n".join(os.listdir(data)))
    if os.path.isfile(raw):
        with h5py.File(raw, "r") as f:
            check(f.attrs["wafer"] == "E12", f"wafer {f.attrs['wafer']!r}")
            check(f.attrs["filename"] == f"{day}_0000.h5", f"filename {f.attrs['filename']!r}")
            check(f.attrs["moldID"] == "E12.3.4", f"moldID {f.attrs['moldID']!r}")
            check(bool(f.attrs["user_marked_good_data"]) is True, "not marked good")
            check(bool(f.attrs["autostatsgen_complete"]) is False, "marked processed")
            check(f["samples"].shape[0] == 4 and f["samples"].shape[1] > 0,
                  f"samples {f['samples'].shape}")
            check(f["samples"].compression == "gzip", "samples not compressed")
    db = sqlite3.connect(os.path.join(root, "reffiles", "db.sqlite3"))
    rows = db.execute("SELECT file, file_name, acquisition_number, \"mold_ID\" "
                      "FROM acquisitions").fetchall()
    check(rows == [(raw, f"{day}_0000.h5", 0, "E12.3.4")], f"acquisition rows {rows}")
    with open(os.path.join(root, "reffiles", "TarnLog.pkl"), "rb") as f:
        check(data.encode() in f.read(), "TarnLog.pkl does not hold the data folder")

    # ---- The start-up house test passes without a box; the EM stop from its button.
    root = new_root(base)
    steps = [
        {"program": "acquire", "action": "wait_line", "line": "Pressure supply test:  PASS"},
        {"program": "acquire", "action": "wait_line", "line": "Received from AA: Pipe is set up."},
        {"program": "acquire", "action": "click", "window": W, "widget": "em_stop_button"},
        {"program": "acquire", "action": "wait_line", "line": "EM stop sequence took"},
        {"program": "acquire", "action": "wait_line", "line": "BOX EM Stop!"},
        {"program": "acquire", "action": "answer", "title": "Attention!", "button": "ok"},
        {"program": "acquire", "action": "close", "window": W},
    ]
    status, out_path, sid = run(root, ["-f"], steps)
    out = read(out_path)
    check(status == 0, f"EM stop run: status {status}", out)
    for line in ["UI script: 7 steps done.", "BOX Instrument Startup Reminders: Please check:",
                 "*** Initiating EM Stop sequence ***",
                 "BOX EM Stop!: EM Stop is complete.\nStop reason: EM Button.",
                 "end_run_routine: run ended."]:
        check(line in out, f"EM stop run printed no line {line!r}", out)
    for line in ["BOX Pressure Supply Test", "EM stop step failed", "BOX EM Stop Error",
                 "no DIO board, nothing switched"]:
        check(line not in out, f"EM stop run printed {line!r}", out)
    check(session_gone(sid, 20), "EM stop run: a process was left running", read(out_path))

    # ---- A step that runs out of time: status 3, the back end ended with the program.
    root = new_root(base)
    steps = [{"program": "acquire", "action": "click", "window": "KVX Control",
              "widget": "no_such_button", "timeout_s": 1}]
    status, out_path, sid = run(root, ["-f"], steps)
    out = read(out_path)
    check(status == 3, f"time-out: status {status}, expected 3", out)
    check("AA Error: UI script step 1: click in \"KVX Control\" on no_such_button not done "
          "within 1 s" in out, "time-out: no AA Error line", out)
    check(session_gone(sid, 10), "time-out: a process was left running", out)

    # ---- A missing reference file: one box, status 1, no window, no back end.
    root = new_root(base)
    os.remove(os.path.join(root, "reffiles", "MoldCal_2_5.csv"))
    status, out_path, sid = run(root, ["-f"], extra_env={"VANTOREL_UNATTENDED": "1"})
    out = read(out_path)
    check(status == 1, f"missing file: status {status}, expected 1", out)
    check("BOX Missing Reference File(s): Critical file not found: " in out and "run Update." in out,
          "missing file: no box", out)
    check("Pipe is set up" not in out and "Couldn't start" not in out,
          "missing file: the back end was started", out)
    check(session_gone(sid, 10), "missing file: a process was left running", out)
finally:
    subprocess.run(["rm", "-rf", base])

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
print("acquire: all checks passed")

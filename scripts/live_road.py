"""The live road, unattended: the acquisition program on its simulated
instrument with its live back end, driven by a UI script from the start to
the live size distribution and the stop point, then End Run and the close.
Every step's evidence is printed; the exit status is 1 when any is missing.

Usage: live_road.py <build dir> [--particles N] [--out DIR]
"""
import argparse
import datetime
import glob
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

import h5py

ap = argparse.ArgumentParser()
ap.add_argument("build")
ap.add_argument("--particles", type=int, default=1000)
ap.add_argument("--out", default=None, help="where the screenshots go (default: the build dir)")
ap.add_argument("--timeout", type=float, default=240)
args = ap.parse_args()

BIN = os.path.join(os.path.abspath(args.build), "bin")
OUT = os.path.abspath(args.out or args.build)
ACQUIRE = os.path.join(BIN, "acquire")
STARTUP = os.path.join(BIN, "vantorel_startup_check")
MAIN = "KVX Control"
ENGINE = "Auto-analysis Engine - "
failures = []


def step(number, what, ok, evidence):
    print(f"[{'ok' if ok else 'MISSING'}] step {number}: {what}: {evidence}", flush=True)
    if not ok:
        failures.append(f"step {number}: {what}")


root = tempfile.mkdtemp(prefix="live_road_")
env = dict(os.environ, VANTOREL_ROOT=root)
env.pop("VANTOREL_UI_SCRIPT", None)
subprocess.run([STARTUP], env=env, check=True, capture_output=True)
with open(os.path.join(root, "reffiles", "site_settings.toml"), "w") as f:
    f.write('update_page_url = "https://127.0.0.1:9/"\n')
os.makedirs(OUT, exist_ok=True)
shots = {name: os.path.join(OUT, f"live_road_{name}.png") for name in ("main", "engine", "live")}
for p in shots.values():
    if os.path.exists(p):
        os.remove(p)

LIVE_LINE = "AA: Live Results: 2 statistics files"

# The run: Prime & Acquire records the run's fill routine, primes and
# acquires continuously. The stop point goes on once two files are in, so
# that nothing interrupts those two; a redraw ("History") then compares, and
# the acquisition goes on until the back end asks to stop. End Run completes
# the fill and records the end of the run; the close waits for it.
steps = [
    # The back end: the live size distribution with two files, its window,
    # then the stop point by count on the Quantification page.
    {"program": "back_end", "action": "wait_line", "line": "Backend mode: True"},
    {"program": "back_end", "action": "wait_line", "line": LIVE_LINE},
    {"program": "back_end", "action": "screenshot", "window": "Live Results",
     "png": shots["live"]},
    {"program": "back_end", "action": "select", "window": ENGINE, "widget": "notebook",
     "text": "Quantification"},
    {"program": "back_end", "action": "check", "window": ENGINE,
     "widget": "set_acquisition_stop_point_check"},
    {"program": "back_end", "action": "click", "window": ENGINE,
     "widget": "Number of Particles >"},
    {"program": "back_end", "action": "set_text", "window": ENGINE,
     "widget": "number_of_particles_entry", "text": str(args.particles)},
    {"program": "back_end", "action": "screenshot", "window": ENGINE, "png": shots["engine"]},
    {"program": "back_end", "action": "select", "window": ENGINE, "widget": "notebook",
     "text": "Live View"},
    {"program": "back_end", "action": "check", "window": ENGINE, "widget": "History"},
    # The acquisition program: mold, box date, the run until the back end
    # asks to stop, then the close.
    {"program": "acquire", "action": "wait_line", "line": "Received from AA: Pipe is set up."},
    {"program": "acquire", "action": "set_text", "window": MAIN, "widget": "moldIDEntry",
     "text": "042F"},
    {"program": "acquire", "action": "set_text", "window": MAIN,
     "widget": "cartridge_box_date_entry", "text": "231115"},
    {"program": "acquire", "action": "click", "window": MAIN,
     "widget": "prime_and_acquire_button"},
    {"program": "acquire", "action": "wait_line", "line": "AA Engine: Stopping acquisition",
     "timeout_s": 90},
    {"program": "acquire", "action": "screenshot", "window": MAIN, "png": shots["main"]},
    {"program": "acquire", "action": "click", "window": MAIN, "widget": "end_run_button"},
    {"program": "acquire", "action": "wait_line", "line": "end_run_routine: run ended."},
    {"program": "acquire", "action": "answer", "title": "Attention!", "button": "ok"},
    {"program": "acquire", "action": "close", "window": MAIN},
]
script = os.path.join(root, "ui_script.json")
with open(script, "w") as f:
    json.dump(steps, f)
env["VANTOREL_UI_SCRIPT"] = script
console_path = os.path.join(root, "console.txt")
db_path = os.path.join(root, "reffiles", "db.sqlite3")
data = os.path.join(root, "Data")


def query(sql, *params):
    try:
        db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=2)
        try:
            return db.execute(sql, params).fetchall()
        finally:
            db.close()
    except sqlite3.Error:
        return []


def raw_files():
    day = datetime.date.today().strftime("%Y%m%d")
    return sorted(f for f in glob.glob(os.path.join(data, "*.h5"))
                  if re.fullmatch(rf"{day}_\d{{4}}\.h5", os.path.basename(f)))


def read_console():
    with open(console_path, errors="replace") as f:
        return f.read()


# While it runs: the fill row as it is first seen, and the order in which the
# raw file and its row appear.
running_fill = None
raw_before_row = None
raws_at_stop = None

status = None
start = time.time()
with open(console_path, "w") as out:
    p = subprocess.Popen([ACQUIRE, "-f"], env=env, stdout=out, stderr=subprocess.STDOUT,
                         start_new_session=True)
    while p.poll() is None:
        if time.time() - start > args.timeout:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            status = "timed out"
            break
        if raws_at_stop is None and "AA Engine: Stopping acquisition" in read_console():
            raws_at_stop = len(raw_files())
        if running_fill is None:
            rows = query("SELECT id, completed_at FROM routines WHERE type = 'fill'")
            if rows:
                running_fill = rows[0]
        if raw_before_row is None:
            raws = raw_files()
            rows = query("SELECT file FROM acquisitions")
            if raws or rows:
                # A row whose file is not there yet would be out of order.
                raw_before_row = all(os.path.isfile(r[0]) for r in rows)
        time.sleep(0.05)
    if status is None:
        status = p.returncode

# Both processes gone.
deadline = time.time() + 20
gone = False
while time.time() < deadline:
    try:
        os.killpg(p.pid, 0)
    except ProcessLookupError:
        gone = True
        break
    time.sleep(0.1)
if not gone:
    os.killpg(p.pid, signal.SIGKILL)

out = read_console()
boxes = sorted(set(re.findall(r"^BOX ([^:]+):", out, re.M)))
expected_boxes = {"Attention!", "Instrument Startup Reminders", "Instrument Shutdown Reminders",
                  "Acquisition Stopped"}

# 1. The start on the simulated instrument.
step(1, "acquire -f starts", "mock instrument instantiated" in out and
     set(boxes) <= expected_boxes, f"boxes {boxes}")
# 2. The back-end child and its window.
step(2, "back-end child", "Received from AA: Pipe is set up." in out and
     os.path.isfile(shots["engine"]), f"engine window {shots['engine']}")
# 3. The fill routine, running when first seen.
step(3, "running fill row", running_fill is not None and not running_fill[1],
     f"first seen {running_fill}")
fill_id = running_fill[0] if running_fill else None
# 4. Raw files by rename, each with its row pointing to the fill.
raws = raw_files()
acq = query("SELECT id, file, fill_routine_id FROM acquisitions ORDER BY id")
acq_files = {r[1]: r for r in acq}
step(4, "raw files and their rows",
     bool(raws) and raw_before_row is not False and
     all(r in acq_files and str(acq_files[r][2]) == str(fill_id) for r in raws) and
     all(os.path.isfile(r[1]) for r in acq),
     f"{len(raws)} raw files, {len(acq)} rows, fill {fill_id}")
# 5. Pick-up and statistics: each raw file processed, its statistics file and row.
stats = query("SELECT s.file, a.file FROM stats_files s JOIN acquisitions a "
              "ON a.id = s.acquisition_id ORDER BY s.id")
done = []
for raw in raws:
    try:
        with h5py.File(raw, "r") as f:
            done.append(bool(f.attrs["autostatsgen_complete"]) is True)
    except (OSError, KeyError):
        done.append(False)
stats_ok = bool(stats) and all(
    os.path.isfile(s) and os.path.basename(s) == os.path.basename(r)[:-3] + "_ss00.h5"
    for s, r in stats)
step(5, "statistics files and rows", stats_ok and sum(done) >= len(stats),
     f"{len(stats)} statistics rows, {sum(done)} of {len(raws)} raw files processed")
# 6. The live size distribution, growing.
counts = [int(n) for n in re.findall(r"^AA: Live Results: (\d+) statistics files", out, re.M)]
step(6, "live size distribution", os.path.isfile(shots["live"]) and len(counts) >= 2 and
     counts == sorted(counts) and counts[-1] > counts[0], f"live set sizes {counts}")
# 7. The stop point: the command, its handling, its box; the acquisition it
# interrupted saved nothing (no raw file afterwards).
tail = out[out.find("AA Engine: Stopping acquisition"):] if "AA Engine: Stopping" in out else ""
stop_ok = ("Received from AA: ACQUIRE_CMD:STOP_ACQUISITION" in out and bool(tail) and
           "BOX Acquisition Stopped: Number of particles measured:" in out)
stop_ok = stop_ok and raws_at_stop is not None and len(raws) == raws_at_stop
step(7, f"stop point at {args.particles} particles", stop_ok,
     " / ".join(re.findall(r"^BOX Acquisition Stopped: .*$", out, re.M)[:1] +
                [f"{raws_at_stop} raw files at the stop, {len(raws)} at the end"]))
# 8. The close: status 0, both processes gone, no temporary file left; the
# fill completed by End Run and its "end_run" row.
fills = query("SELECT id, completed_at FROM routines WHERE type = 'fill'")
end_runs = query("SELECT id FROM routines WHERE type = 'end_run'")
leftovers = [f for f in os.listdir(data) if ".saving" in f or f.endswith(".tmp")] \
    if os.path.isdir(data) else []
close_ok = status == 0 and gone and not leftovers and os.path.isfile(shots["main"]) and \
    "AA: Received shut_down" in out
close_ok = close_ok and bool(fills) and all(c for _, c in fills) and bool(end_runs)
step(8, "close", close_ok,
     f"status {status}, processes gone {gone}, fills {fills}, end_run rows {len(end_runs)}, "
     f"leftovers {leftovers}")

print("Screenshots: " + ", ".join(shots.values()))
if failures:
    print("\n".join(["live road failed:"] + failures))
    print(f"console of the run: {console_path}")
    print(out[-6000:])
    sys.exit(1)
shutil.rmtree(root, ignore_errors=True)
print("live road: every step seen")

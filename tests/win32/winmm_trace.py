#!/usr/bin/env python3
"""Runs a Wine command with winmm's and the driver callbacks' trace channels
and fails when a wave function is called from inside a winmm callback.

    winmm_trace.py TRACE_FILE -- COMMAND [ARGS...]

WINEDEBUG=+winmm,+driver,+tid prefixes every line with the calling thread's
id: "TID:trace:driver:DriverCallback (...)" opens a client callback,
"TID:trace:driver:DriverCallback Done" closes it, and
"TID:trace:winmm:waveXxx (...)" is a wave function call. A wave call between
an opening and its "Done" on the same thread id was made inside the
callback, which winmm forbids (it can deadlock on Windows).

Prints the counts; exits 1 on any such call, when the command failed, or
when the trace shows no callback at all (then it proves nothing).
"""
import os
import re
import subprocess
import sys

LINE = re.compile(r"^([0-9a-fA-F]+):trace:(\w+):(\S+)\s*(.*)$")


def parse(lines):
    depth = {}  # thread id -> callbacks open on it
    counts = {"callbacks": 0, "wave_calls": 0, "inside": 0}
    inside = []
    current = {}  # thread id -> message of the innermost open callback
    for line in lines:
        m = LINE.match(line.strip())
        if not m:
            continue
        tid, channel, func, rest = m.groups()
        if channel == "driver" and func == "DriverCallback":
            if rest.startswith("Done"):
                depth[tid] = max(0, depth.get(tid, 0) - 1)
            else:
                depth[tid] = depth.get(tid, 0) + 1
                counts["callbacks"] += 1
                fields = [f.strip() for f in rest.strip("()").split(",")]
                current[tid] = fields[3] if len(fields) > 3 else "?"
        elif channel == "winmm" and func.startswith("wave"):
            counts["wave_calls"] += 1
            if depth.get(tid, 0) > 0:
                counts["inside"] += 1
                inside.append("thread %s: %s inside the callback of message %s" % (tid, func, current.get(tid)))
    return counts, inside


def main(argv):
    if len(argv) < 4 or argv[2] != "--":
        print(__doc__)
        return 2
    trace, command = argv[1], argv[3:]
    env = dict(os.environ, SONORIX_WINEDEBUG="+winmm,+driver,+tid")
    with open(trace, "w") as err:
        rc = subprocess.call(command, env=env, stderr=err)
    with open(trace, errors="replace") as f:
        counts, inside = parse(f)
    print("winmm callbacks %d, wave calls %d, wave calls inside a callback %d"
          % (counts["callbacks"], counts["wave_calls"], counts["inside"]))
    for line in inside[:20]:
        print("  " + line)
    if rc != 0:
        print("the traced command failed (%d)" % rc)
        return 1
    if counts["callbacks"] == 0 or counts["wave_calls"] == 0:
        print("no callback or wave call in the trace: nothing was checked")
        return 1
    return 1 if counts["inside"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

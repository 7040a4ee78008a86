#!/usr/bin/env python3
"""Runs a few commands in turn, round after round, so that a busy moment of
the machine falls on all of them alike, and prints for each the median wall
time and processor time of the rounds, its peak memory, and its ratios to
the first command.

Usage: interleaved.py OUTPUT-DIR ROUNDS LABEL COMMAND [LABEL COMMAND ...]

Each COMMAND is a shell command. Its standard output goes to a file in
OUTPUT-DIR: GNU grep, for one, stops at its first match when it writes to
/dev/null, which would make it look faster than it is."""
import os
import statistics
import subprocess
import sys
import time


def run(command, out_path, peak_path):
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        # GNU time reports the peak memory of the command itself; the
        # processor time comes from the kernel's account of the whole tree.
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_path, "sh", "-c", "exec " + command],
                                 stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    # 1 is grep's and rg's "nothing found"; anything more is a failure.
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit(f"interleaved.py: this failed: {command}")
    with open(peak_path) as f:
        peak_kib = int(f.read().split()[-1])
    return wall, usage.ru_utime, usage.ru_stime, peak_kib


def main():
    if len(sys.argv) < 5 or len(sys.argv) % 2 == 0:
        sys.exit(__doc__)
    out_dir, rounds = sys.argv[1], int(sys.argv[2])
    pairs = list(zip(sys.argv[3::2], sys.argv[4::2]))
    samples = {label: [] for label, _ in pairs}
    for _ in range(rounds):
        for i, (label, command) in enumerate(pairs):
            samples[label].append(run(command, os.path.join(out_dir, f"interleaved-{i}.out"),
                                      os.path.join(out_dir, "interleaved-peak.txt")))
    first = None
    for label, _ in pairs:
        runs = samples[label]
        wall = statistics.median(r[0] for r in runs)
        user = statistics.median(r[1] for r in runs)
        system = statistics.median(r[2] for r in runs)
        cpu = statistics.median(r[1] + r[2] for r in runs)
        peak = max(r[3] for r in runs) / 1024
        line = f"  {label:<34} {wall:7.3f} s wall {cpu:7.3f} s cpu (user {user:.3f}, sys {system:.3f}) {peak:7.1f} MB"
        if first is None:
            first = (wall, cpu)
        else:
            line += f" | ratio wall {first[0] / max(wall, 1e-6):.2f}, cpu {first[1] / max(cpu, 1e-6):.2f}"
        print(line)


if __name__ == "__main__":
    main()

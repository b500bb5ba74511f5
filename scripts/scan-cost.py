#!/usr/bin/env python3
"""Whole-process cost of a host scanning one archive into a buffer of each
member's size, next to `bsdtar -xOf` on the same archive, run in alternation so
that both see the same machine.

    scripts/scan-cost.py [--rounds N] [--host PATH] [ARCHIVE]

The host is bench/host/scan_host.cc (built with -DARCUNPACK_BENCH=ON), or
archost (`scan --max-memory`, which also hashes what it gets) when --host names
it.

Prints, per tool, the median wall, user and system time and minor page faults
of the whole process (from wait4's resource usage), and the median of the
per-round wall-time ratios. The default archive is the 40 MiB member of the
shared corpus. Needs bsdtar (Debian's libarchive-tools).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_ARCHIVE = os.path.join(ROOT, "..", "shared", "corpus", "junrar_m3-plain-32m.rar")


def run(cmd):
    """Runs cmd with its output discarded; answers wall s, user s, sys s, minor faults."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return wall, ru.ru_utime, ru.ru_stime, ru.ru_minflt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=21)
    ap.add_argument("--host", default=os.path.join(ROOT, "build", "bench", "arcunpack_scan_host"))
    ap.add_argument("archive", nargs="?", default=DEFAULT_ARCHIVE)
    args = ap.parse_args()
    if os.path.basename(args.host) == "archost":
        ours = [args.host, "--max-memory", str(1 << 32), "scan", args.archive]
    else:
        ours = [args.host, args.archive]
    peer = ["bsdtar", "-xOf", args.archive]
    res = {"host": [], "bsdtar": []}
    ratios = []
    for r in range(args.rounds):
        order = [("host", ours), ("bsdtar", peer)]
        if r % 2:
            order.reverse()
        got = {name: run(cmd) for name, cmd in order}
        for name in got:
            res[name].append(got[name])
        ratios.append(got["host"][0] / got["bsdtar"][0])
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    print("%s, %d rounds, load average %s" % (os.path.basename(args.archive), args.rounds,
                                              " ".join(load)))
    for name, rows in res.items():
        med = [statistics.median(col) for col in zip(*rows)]
        print("  %-8s wall %.3f s  user %.3f s  sys %.3f s  minor faults %d" %
              (name, med[0], med[1], med[2], med[3]))
    print("  wall host/bsdtar: median %.2f (quartiles %.2f .. %.2f)" % (
        statistics.median(ratios), *statistics.quantiles(ratios, n=4)[::2]))


if __name__ == "__main__":
    main()

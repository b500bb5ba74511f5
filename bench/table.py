#!/usr/bin/env python3
"""Prints the arcunpack_bench JSON output as one table per archive class.

Times are medians of the repetitions, in milliseconds: CPU time of the process
(steadier on a shared machine), with wall-clock time in brackets. Ratios are
taken on CPU time from the same run. Paired rows run both sides in every round
and give the median of the per-round ratios; the scaling row gives two threads'
speed-up over one next to two processes' speed-up over one, taken in the same
rounds.
"""
import json
import re
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" or b.get("error_occurred"):
            continue
        name = re.sub(r"/iterations:\d+|/process_time|/real_time", "", b.get("run_name", b["name"]))
        cls, tool, op = name.split("|")
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b.get("time_unit", "ms")]
        row = dict(b)
        row.update({
            "cpu": b["cpu_time"] * scale,
            "real": b["real_time"] * scale,
            "rss": b.get("rss_extra_MiB", 0.0),
        })
        rows.setdefault(cls, {})[(tool, op)] = row
    return rows


def cell(r):
    if r is None:
        return "-"
    return "%.3f (%.3f)" % (r["cpu"], r["real"])


def ratio(a, b):
    if a is None or b is None or b["cpu"] <= 0:
        return "-"
    return "%.2f" % (a["cpu"] / b["cpu"])


def main():
    rows = load(sys.argv[1])
    ops = [("arc", "open"), ("arc", "walk"), ("arc", "scan"), ("arc", "extract"),
           ("peer", "walk"), ("peer", "scan"), ("peer", "extract"),
           ("floor", "headers"), ("floor", "read")]
    print("CPU ms (wall ms), median of repetitions; ratios on CPU time\n")
    head = "%-16s" % "class" + "".join("%-22s" % ("%s %s" % k) for k in ops)
    head += "%-10s%-10s%-12s%-12s%-10s%-14s%-10s" % (
        "scan/peer", "extr/peer", "scan/read", "open/hdrs", "scan RSS+", "scan flt/MiB",
        "scan sys")
    print(head)
    for cls in sorted(rows):
        if cls in ("spill", "blake2sp", "threads"):
            continue
        r = rows[cls]
        g = lambda k: r.get(k)
        line = "%-16s" % cls + "".join("%-22s" % cell(g(k)) for k in ops)
        rss = g(("arc", "scan"))
        line += "%-10s%-10s%-12s%-12s%-10s" % (
            ratio(g(("arc", "scan")), g(("peer", "scan"))),
            ratio(g(("arc", "extract")), g(("peer", "extract"))),
            ratio(g(("arc", "scan")), g(("floor", "read"))),
            ratio(g(("arc", "open")), g(("floor", "headers"))),
            "%.1f MiB" % rss["rss"] if rss else "-")
        line += "%-14s%-10s" % (
            "%.2f" % rss["minflt_per_MiB"] if rss and "minflt_per_MiB" in rss else "-",
            "%.2f ms" % rss["sys_ms"] if rss and "sys_ms" in rss else "-")
        print(line)
        if ("arc", "lookups") in r:
            print("%-16s lookups of every name: %s" % ("", cell(r[("arc", "lookups")])))
    pairs = [(cls, op, r[("pair", op)]) for cls, r in sorted(rows.items())
             for (tool, op) in sorted(r) if tool == "pair"]
    if pairs:
        print("\npaired rows (median of per-round ratios; scan-peer: libarchive, "
              "scan-aes: read + AES-256-CBC, scan-blake2: the same member with a CRC32):")
        for cls, op, p in pairs:
            print("  %-16s %-10s ours %.3f ms, other %.3f ms CPU; CPU ratio %.2f, wall ratio %.2f"
                  % (cls, op, p["ours_cpu_ms"], p["other_cpu_ms"], p["cpu_ratio"],
                     p["wall_ratio"]))
        large = rows.get("encrypted/large", {}).get(("pair", "scan-aes"))
        small = rows.get("encrypted/small", {}).get(("pair", "scan-aes"))
        if large and small and large["other_cpu_ms"] > small["other_cpu_ms"]:
            # The small member costs little but the key derivation, which the
            # floor does not do; the difference is the cost per byte.
            print("  encrypted: beyond the one key derivation (large minus small) %.2f" % (
                (large["ours_cpu_ms"] - small["ours_cpu_ms"]) /
                (large["other_cpu_ms"] - small["other_cpu_ms"])))
    if "threads" in rows and ("arc", "scaling") in rows["threads"]:
        t = rows["threads"][("arc", "scaling")]
        print("\nscaling: two threads over one %.2f, two processes of a CPU loop over one %.2f; "
              "threads/processes %.2f" % (t["threads_speedup"], t["procs_speedup"],
                                         t["threads_over_procs"]))
    if "blake2sp" in rows:
        h = rows["blake2sp"]
        mbs = lambda k, t="cpu": 16.0 * 1048576 / 1e6 / (h[k][t] / 1e3) if k in h else None
        rate = lambda k, t="cpu": "%.0f" % mbs(k, t) if k in h else "-"
        over = lambda a, b, t="cpu": ("%.2f" % (mbs(a, t) / mbs(b, t))
                                      if a in h and b in h else "-")
        best, avx2 = ("arc", "best"), ("arc", "avx2")
        lib, lib1 = ("peer", "libb2"), ("peer", "libb2-1t")
        print("\nchecksums, MB/s of CPU time over 16 MiB: BLAKE2sp best %s, AVX2 %s, scalar %s, "
              "libb2 %s (its threads; %s MB/s of wall time), libb2 on one thread %s, CRC-32 %s" % (
                  rate(best), rate(avx2), rate(("arc", "scalar")), rate(lib),
                  rate(lib, "real"), rate(lib1), rate(("arc", "crc32"))))
        print("  rate over libb2: best %s, AVX2 %s (over its threads' wall time: best %s, "
              "AVX2 %s); over libb2 on one thread: best %s, AVX2 %s; CRC-32 over best %s" % (
                  over(best, lib), over(avx2, lib), over(best, lib, "real"),
                  over(avx2, lib, "real"), over(best, lib1), over(avx2, lib1),
                  over(("arc", "crc32"), best)))
    if "spill" in rows:
        s = rows["spill"]
        print("\nspill: buffer %s, stream %s, plain write (dd) %s; buffer/write %s, "
              "stream/write %s (wall %s, %s)" % (
                  cell(s.get(("arc", "buffer"))), cell(s.get(("arc", "stream"))),
                  cell(s.get(("floor", "write"))),
                  ratio(s.get(("arc", "buffer")), s.get(("floor", "write"))),
                  ratio(s.get(("arc", "stream")), s.get(("floor", "write"))),
                  wall(s.get(("arc", "buffer")), s.get(("floor", "write"))),
                  wall(s.get(("arc", "stream")), s.get(("floor", "write")))))


def wall(a, b):
    if a is None or b is None or b["real"] <= 0:
        return "-"
    return "%.2f" % (a["real"] / b["real"])


if __name__ == "__main__":
    main()

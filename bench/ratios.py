"""Prints each benchmark case's time against its reference measured in the same run.

Reads Google Benchmark JSON files. A case carries the counter "ref_bytes"; its reference is the
"memcpy" case of the same byte count. The ratio is the case's CPU time divided by the
reference's: 1.00 means as fast as memcpy of the same bytes, 3.00 three times as slow.
"""
import json
import re
import sys


def main(paths):
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue  # a program whose cases were all filtered out writes no results
        cases = [b for b in data.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"]
        refs = {}
        for b in cases:
            if b["name"].startswith("memcpy/"):
                refs[int(b["ref_bytes"])] = b["cpu_time"]
        for b in cases:
            if b["name"].startswith("memcpy/") or "ref_bytes" not in b:
                continue
            ref = refs.get(int(b["ref_bytes"]))
            if not ref:
                print(f"{b['name']}: no reference in this run")
                continue
            name = re.sub(r"/min_time:[^/]*", "", b["name"])
            print(f"{name}: {b['cpu_time'] / ref:.2f} x memcpy ({int(b['ref_bytes'])} bytes)")


if __name__ == "__main__":
    main(sys.argv[1:])

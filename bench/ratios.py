"""Prints each benchmark case's time against its reference measured in the same run.

Reads Google Benchmark JSON files of repeated runs (aggregates median, min and max). A case
carries the counter "ref_bytes"; its reference is the "memcpy" case of the same byte count.
The ratio is the case's median real time divided by the reference's median: below 1.00 means
faster than memcpy of the same bytes, 3.00 three times as slow.
"""
import json
import re
import sys


def aggregates(cases):
    """{run name: {"median": t, "min": t, "max": t, "ref_bytes": n}} of the aggregate rows."""
    out = {}
    for b in cases:
        if b.get("run_type") != "aggregate":
            continue
        entry = out.setdefault(b["run_name"], {})
        entry[b["aggregate_name"]] = b["real_time"]
        if "ref_bytes" in b:
            entry["ref_bytes"] = int(b["ref_bytes"])
        entry["unit"] = b.get("time_unit", "ns")
    return out


def figure(entry):
    return f"{entry['median']:.0f} {entry['unit']} [{entry.get('min', 0):.0f}-{entry.get('max', 0):.0f}]"


def main(paths):
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue  # a program whose cases were all filtered out, or one with its own report
        runs = aggregates(data.get("benchmarks", []))
        refs = {e["ref_bytes"]: e for name, e in runs.items() if name.startswith("memcpy/") and "median" in e}
        for name, e in runs.items():
            if name.startswith("memcpy/") or "ref_bytes" not in e or "median" not in e:
                continue
            ref = refs.get(e["ref_bytes"])
            label = re.sub(r"/min_time:[^/]*|/repeats:[^/]*", "", name)
            if not ref:
                print(f"{label}: no reference in this run")
                continue
            print(f"{label:44s} {figure(e):>26s} | memcpy {e['ref_bytes']} bytes {figure(ref):>26s} "
                  f"| ratio {e['median'] / ref['median']:.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])

#!/usr/bin/env python3
"""Subbook.entries() in Python against vexport's JSON Lines export.

Writes the benchmark book of COUNT entries (vexport_bench --write), then,
both on one CPU:
  - vexport --format jsonl of the whole book, in entries per second;
  - the module walking every entry and taking its heading, text, HTML
    and keys, in entries per second;
and prints their ratio (goal: the module at least 0.5 of vexport).  Then
Subbook.lookup() against the look-up layer called from C++
(python_lookup_bench) on the same book and queries: the median time per
query, and their ratio (goal: the module within 1.5 times the C++ call).

    python_bench.py BUILD-DIRECTORY [COUNT]      (default count: 200000)

Run with the Python the module was built for (/usr/bin/python3).
"""

import os
import subprocess
import sys
import tempfile
import time


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 200000
    sys.path.insert(0, os.path.join(build, "python"))
    import vorn

    cpu = min(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    with tempfile.TemporaryDirectory() as tmp:
        book = os.path.join(tmp, "book")
        subprocess.run([os.path.join(build, "bench", "vexport_bench"), "--write", book, str(count)], check=True,
                       stdout=subprocess.DEVNULL)

        best_vexport = None
        for _ in range(3):
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", str(cpu), os.path.join(build, "tools", "vexport", "vexport"), "-q",
                            "-o", os.path.join(tmp, "out.jsonl"), book], check=True)
            t = time.perf_counter() - start
            best_vexport = t if best_vexport is None else min(best_vexport, t)
        exported = sum(1 for line in open(os.path.join(tmp, "out.jsonl"), encoding="utf-8") if '"type":"entry"' in line)

        best_python = None
        for _ in range(3):
            start = time.perf_counter()
            n = 0
            size = 0
            with vorn.open(book) as b:
                for sub in b.subbooks:
                    for e in sub.entries():
                        size += len(e.heading) + len(e.text) + len(e.html) + len(e.keys)
                        n += 1
            t = time.perf_counter() - start
            best_python = t if best_python is None else min(best_python, t)

        lookup_ratio = bench_lookup(vorn, build, book)

    print(f"entries: {n} (vexport: {exported})")
    print(f"vexport jsonl, one CPU: {best_vexport:.2f} s, {exported / best_vexport:,.0f} entries/s")
    print(f"Subbook.entries() with heading, text, html, keys, one CPU: {best_python:.2f} s, "
          f"{n / best_python:,.0f} entries/s")
    ratio = (n / best_python) / (exported / best_vexport)
    print(f"ratio module / vexport: {ratio:.2f} (goal: at least 0.5)")
    print(lookup_ratio)


def bench_lookup(vorn, build, book, rounds=200):
    """Median time per query of Subbook.lookup and of the C++ call."""
    with vorn.open(book) as b:
        sub = b.subbooks[0]
        keys = []
        for i, e in enumerate(sub.entries()):
            if i % 20011 == 0 and e.keys:
                keys.append(e.keys[0].text)
            if len(keys) == 8:
                break
        queries = []
        for k in keys:
            queries += [k, k.lower(), k[:2] + "*"]
        queries += ["inu", "*ABC", "word that is not there"]
        done = subprocess.run([os.path.join(build, "bench", "python_lookup_bench"), book, str(rounds), *queries],
                              check=True, capture_output=True, text=True).stdout.split("\n")
        cpp = [float(line.split()[0]) for line in done if line]
        for q in queries:
            sub.lookup(q)  # warm-up
        py = []
        for q in queries:
            times = []
            for _ in range(rounds):
                start = time.perf_counter()
                sub.lookup(q)
                times.append((time.perf_counter() - start) * 1e6)
            times.sort()
            py.append(times[len(times) // 2])
    total_cpp, total_py = sum(cpp), sum(py)
    return (f"lookup, {len(queries)} queries x {rounds} rounds: C++ median sum {total_cpp:.0f} us, "
            f"Subbook.lookup {total_py:.0f} us; ratio module / C++: {total_py / total_cpp:.2f} (goal: at most 1.5)")


if __name__ == "__main__":
    main()

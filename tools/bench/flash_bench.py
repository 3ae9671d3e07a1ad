#!/usr/bin/env python3
"""Flashes a dense image (all 2048 blocks) into the device simulator with the command-line
flasher, paced at 9600 baud and unpaced, and prints how close the run comes to the line's
own time; with --cost-us, the same again with the modem shim charging that much per
modem-status request, runs of the two kinds taking turns.

    tools/bench/flash_bench.py [--build build/default] [--only paced|unpaced]
                               [--runs N] [--cost-us US]

Per run: the total time of the exchange (first to last byte on the line), the line's own time
for the bytes exchanged (10 bits per byte) plus the device's answer delays, their ratio, the
flasher's turnaround times (median, p99) and what they add up to, the flasher's CPU time and
the modem-status requests per second.

A machine that stops a process now and then for tens of milliseconds (a virtual machine whose
host runs other guests) adds such stalls to a few percent of the blocks, at random; they
move a single run's total by several percent. With --runs N (3 or more) each kind also gets
its steady time: every step of the exchange (telegram start to next telegram start) taken at
its median over the N runs, and summed. A stall hits one run's step, not the same step in
most runs, so the steady time is what the flasher itself takes.

A benchmark, not a test: it measures and prints, it asserts nothing.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(build, baud, workdir, index, cost_us):
    sim = os.path.join(build, "tools/simulator/mirbazento-sim")
    cli = os.path.join(build, "app/VERidOvudida-cli")
    image = os.path.join(build, "app/dense.bin")
    tag = f"{baud or 'unpaced'}-{cost_us if cost_us is not None else 'plain'}-{index}"
    report = os.path.join(workdir, f"report-{tag}.json")
    counts = os.path.join(workdir, f"counts-{tag}")
    args = [sim, "--no-register", "--version", "0.01", "--once", "--report", report]
    if baud:
        args += ["--baud", str(baud)]
    env = dict(os.environ)
    if cost_us is not None:
        env.update(LD_PRELOAD=os.path.join(build, "tests/shim/libmodem_shim.so"),
                   MODEM_SHIM_COST_US=str(cost_us), MODEM_SHIM_COUNTS=counts)
    simp = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = simp.stdout.readline().strip()
    output = os.path.join(workdir, f"output-{tag}")
    start = time.monotonic()
    with open(output, "w") as out:
        flasher = subprocess.Popen([cli, "--port", port, "--file", image], env=env, stdout=out,
                                   stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(flasher.pid, 0)
    wall = time.monotonic() - start
    simp.wait(timeout=60)
    if os.waitstatus_to_exitcode(status) != 0:
        with open(output) as f:
            sys.exit(f"flasher failed ({os.waitstatus_to_exitcode(status)}):\n{f.read()}")
    with open(report) as f:
        r = json.load(f)
    r["wall_s"] = wall
    r["cpu_s"] = usage.ru_utime + usage.ru_stime
    r["requests_per_s"] = None
    if os.path.exists(counts):
        with open(counts) as f:
            fields = dict(kv.split("=") for kv in f.read().split())
        r["requests_per_s"] = int(fields["total"]) * 1e6 / int(fields["us"])
    return r


def line_time(r, baud):
    delays = r["settings"]["answer_delay_ms"] / 1000.0 * r["dialogues"] * 2
    return (r["bytes_received"] + r["bytes_sent"]) * 10.0 / baud + delays


def show(r, baud):
    total = r["exchange_ms"] / 1000.0
    host = r["turnaround_ms"]["host"]
    pause = r["turnaround_ms"]["host_pause"]
    text = f"  run: total {total:7.2f} s"
    if baud:
        text += f", ratio {total / line_time(r, baud):.3f}"
    text += (f"; turnaround median {host['median']:.2f} ms, p99 {host['p99']:.2f} ms; "
             f"answers {host['total'] / 1000.0:.2f} s, pauses {pause['total'] / 1000.0:.2f} s; "
             f"CPU {100.0 * r['cpu_s'] / r['wall_s']:.2f} %")
    if r["requests_per_s"] is not None:
        text += f"; {r['requests_per_s']:.1f} requests/s"
    if r["blocks_distinct"] != 2048 or r["duplicates"]:
        text += f" (blocks {r['blocks_distinct']}, duplicates {r['duplicates']})"
    print(text)


def steady(reports):
    """The exchange's time with each step at its median over the runs. The steps run from
    the start of one telegram to the start of the next among those that every run sent; a
    telegram that one run had to repeat stays inside that run's step."""
    def keyed(r):
        seen = {}
        out = []
        for t in sorted(r["telegrams"], key=lambda t: t["start_ms"]):
            key = (t["from"], t["data"])
            seen[key] = seen.get(key, 0) + 1
            out.append(((key, seen[key]), t["start_ms"]))
        return out
    runs = [keyed(r) for r in reports]
    common = set.intersection(*(set(k for k, _ in run) for run in runs))
    steps = []
    for r, run in zip(reports, runs):
        starts = [start for key, start in run if key in common]
        edges = [starts[0] - r["first_byte_ms"]]
        edges += [b - a for a, b in zip(starts, starts[1:])]
        edges.append(r["last_byte_ms"] - starts[-1])
        steps.append(edges)
    return sum(statistics.median(column) for column in zip(*steps)) / 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--only", choices=["paced", "unpaced"])
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--cost-us", type=int, help="also run with the modem shim's cost")
    parser.add_argument("--reports", help="keep the simulator's reports in this folder")
    args = parser.parse_args()
    kinds = [None] if args.cost_us is None else [None, args.cost_us]
    rates = [b for b, name in ((None, "unpaced"), (9600, "paced")) if args.only in (None, name)]
    with tempfile.TemporaryDirectory() as scratch:
        workdir = args.reports or scratch
        os.makedirs(workdir, exist_ok=True)
        for baud in rates:
            results = {k: [] for k in kinds}
            for i in range(args.runs):
                for kind in kinds:
                    results[kind].append(run(args.build, baud, workdir, i, kind))
            steady_s = {}
            for kind in kinds:
                name = "plain pty" if kind is None else f"{kind} us per modem-status request"
                print(f"--- {'paced at %d baud' % baud if baud else 'unpaced'}, {name}")
                for r in results[kind]:
                    show(r, baud)
                totals = [r["exchange_ms"] / 1000.0 for r in results[kind]]
                text = f"  total: median {statistics.median(totals):.2f} s"
                if baud:
                    line = line_time(results[kind][0], baud)
                    text += (f", line time + answer delays {line:.2f} s, ratio median "
                             f"{statistics.median(totals) / line:.3f}")
                print(text)
                if args.runs >= 3:
                    steady_s[kind] = steady(results[kind])
                    text = f"  steady: {steady_s[kind]:.2f} s"
                    if baud:
                        text += f", ratio {steady_s[kind] / line:.3f}"
                    print(text)
            if len(kinds) == 2:
                plain, costly = results[None], results[args.cost_us]
                median_ratio = (statistics.median(r["exchange_ms"] for r in costly) /
                                statistics.median(r["exchange_ms"] for r in plain))
                text = f"  with cost / plain: medians {median_ratio:.3f}"
                if len(steady_s) == 2:
                    text += f", steady {steady_s[args.cost_us] / steady_s[None]:.3f}"
                print(text)


if __name__ == "__main__":
    main()

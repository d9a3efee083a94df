#!/usr/bin/env python3
"""One table of every benchmark: each of our figures beside its peer's, measured in the same run.

    Bench/report.py BUILD_DIR [BENCHMARK ARGS...]
    Bench/report.py --pairs BUILD_DIR      the pairing only, from --benchmark_list_tests

Runs each program listed in BUILD_DIR/benchmarks.txt (from BUILD_DIR/bin) with its JSON results
written to a file (--benchmark_out) and the further arguments, then pairs the results.

Naming. A benchmark names the figure it measures and the implementation measuring it, in one of
two forms, with Google Benchmark's arguments after a slash:
    BM_<Figure>_<Implementation>[/args]       BM_Notify_Qx/depth:10, BM_Notify_QtInvokeMethod
    BM_<Figure><<Implementation>>[/args]      BM_WakeBlocking<FutexChannel>
Benchmarks of one program with the same figure and arguments form a group; an implementation is
a peer when its name starts with Peer, Qt, QThread, Std or Os, or names snprintf, a futex, a
condition variable or a mutex; every other implementation is ours. A group without a peer for
some arguments borrows the figure's peer that has no arguments. Each of ours is printed beside
each peer of its group with the ratio ours / peer (below 1: ours is faster); a benchmark that
has no partner is printed alone. Older names that follow neither form are mapped in ALIASES.

What a row compares, by what the benchmark reports (the median over repetitions when it repeats,
else its one result):
    latency   p50 and p99 counters (p50_ns, p50_us, p50_ms ...): the ratio of the p50s, with both
              sides' p50 / p99 beside it; lower is better
    idle      cpu_pct (percent of one core): the ratio, and the difference in points of a core
              when the peer's is nil; lower is better
    rate      items_per_second or a counter ending in _per_s: ours / peer's rate; higher is better
    time      otherwise the real (wall-clock) time per iteration; lower is better

A benchmark that times both sides itself, in alternating chunks of one run so that both meet the
same states of the machine, reports the counters ours_ns and peer_ns (each side's time per round)
and names its peer in its label: it makes one row of its own (time, lower is better).

A program that runs longer than --timeout seconds (default 900) is stopped and counted failed,
so that one hung benchmark cannot stall the report.

Exit status: 0, or 1 when a program failed (its rows are missing; the rest are printed).
"""

import json
import os
import re
import subprocess
import sys
import tempfile

# Names that predate the convention: base name -> (figure, implementation).
ALIASES = {
    "BM_ActionRoundTrip": ("RoundTrip", "Qx"),
    "BM_QtRoundTrip": ("RoundTrip", "Qt"),
    "BM_ActionThroughput": ("Throughput", "Qx"),
    "BM_QtThroughput": ("Throughput", "Qt"),
    "BM_Triggered": ("Triggered", "Qx"),
    "BM_TriggeredWalkingPeer": ("Triggered", "PeerWalking"),
    "BM_PassOver10000IdleActions": ("PassOver10000Actions", "Qx"),
    "BM_BareTriggeredOf10000Actions": ("PassOver10000Actions", "PeerBareTriggered"),
    "BM_TriggerLateness": ("TriggerLateness", "Qx"),
    "BM_SleepUntilLatenessPeer": ("TriggerLateness", "PeerSleepUntil"),
    "BM_WriteModule": ("Write", "QxModule"),
    "BM_PeerWriteValues": ("Write", "PeerValues"),
    "BM_ReadModule": ("Read", "QxModule"),
    "BM_PeerReadValues": ("Read", "PeerValues"),
    "BM_PostPeek": ("MessageQueue", "QxPostPeek"),
    "BM_MutexDequePushPop": ("MessageQueue", "PeerMutexDeque"),
    "BM_PostedMessage_Blocks": ("WakeBlocks", "QxPostedMessage"),
    "BM_ConditionVariable_Blocks": ("WakeBlocks", "PeerConditionVariable"),
    "BM_PostedMessage_Spins": ("WakeSpins", "QxPostedMessage"),
    "BM_ConditionVariable_Spins": ("WakeSpins", "PeerConditionVariable"),
    "BM_UncontendedEventWaitAndSet": ("Uncontended", "QxEventWaitAndSet"),
    "BM_UncontendedStdMutex": ("Uncontended", "PeerStdMutex"),
}

PEER = re.compile(r"^(Peer|Qt|QThread|Std|Os)|Snprintf|Futex|ConditionVariable|Mutex")
# Decorations Google Benchmark adds to a name that say how it ran, not what it measures.
DECORATION = re.compile(r"/(iterations:\d+|repeats:\d+|real_time|manual_time|min_time:[0-9.]+s?)")
TEMPLATE = re.compile(r"^(BM_\w+?)<(\w+)>$")
UNDERSCORE = re.compile(r"^(BM_[A-Za-z0-9]+)_(\w+)$")


def split_name(run_name):
    """(figure, implementation, args) of a run name; implementation '' when there is none."""
    name = DECORATION.sub("", run_name)
    base, _, args = name.partition("/")
    if base in ALIASES:
        figure, impl = ALIASES[base]
        return "BM_" + figure, impl, args
    m = TEMPLATE.match(base) or UNDERSCORE.match(base)
    if m:
        return m.group(1), m.group(2), args
    return base, "", args


def is_peer(impl):
    return bool(PEER.search(impl))


def label(figure, impl, args):
    text = figure[3:] if figure.startswith("BM_") else figure
    if impl:
        text += " " + impl
    if args:
        text += " /" + args
    return text


def pair(results):
    """Rows (ours, peer) of one program's results, in first-seen order; either may be None."""
    groups = {}
    order = []
    for r in results:
        key = (r["figure"], r["args"])
        if key not in groups:
            groups[key] = []
            order.append(key)
        groups[key].append(r)
    rows = []
    used_peers = set()
    for key in order:
        members = groups[key]
        ours = [r for r in members if r["impl"] and not is_peer(r["impl"])]
        peers = [r for r in members if r["impl"] and is_peer(r["impl"])]
        if ours and not peers and key[1]:
            peers = [r for r in groups.get((key[0], ""), []) if r["impl"] and is_peer(r["impl"])]
        for o in ours:
            if peers:
                for p in peers:
                    rows.append((o, p))
                    used_peers.add(id(p))
            else:
                rows.append((o, None))
        for r in members:
            if not r["impl"]:
                rows.append((r, None))
    for key in order:
        for p in groups[key]:
            if p["impl"] and is_peer(p["impl"]) and id(p) not in used_peers:
                rows.append((None, p))
    return rows


UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def collect(benchmarks):
    """One result per run name: the median aggregate when there is one, else the middle run."""
    runs = {}
    order = []
    for b in benchmarks:
        name = b.get("run_name", b["name"])
        if name not in runs:
            runs[name] = {"iterations": [], "median": None}
            order.append(name)
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                runs[name]["median"] = b
        elif not b.get("error_occurred"):
            runs[name]["iterations"].append(b)
    results = []
    for name in order:
        entry = runs[name]["median"]
        if entry is None:
            its = sorted(runs[name]["iterations"], key=lambda b: b["real_time"])
            if not its:
                continue
            entry = its[len(its) // 2]
        figure, impl, args = split_name(name)
        if "ours_ns" in entry and "peer_ns" in entry:
            for side, who in (("ours_ns", impl), ("peer_ns", entry.get("label") or "Peer")):
                results.append({"name": name, "figure": figure, "impl": who, "args": args, "ns": entry[side],
                                "p50": None, "p99": None, "kind": "time", "value": entry[side]})
            continue
        scale = UNIT_NS.get(entry.get("time_unit", "ns"), 1.0)
        result = {"name": name, "figure": figure, "impl": impl, "args": args,
                  "ns": entry["real_time"] * scale, "p50": None, "p99": None}
        result.update(measure(entry, result["ns"]))
        results.append(result)
    return results


PERCENTILE = re.compile(r"^p50_(ns|us|ms|s)$")


def measure(entry, real_ns):
    """The kind of figure a result reports and its value: see the module's description."""
    for key in entry:
        m = PERCENTILE.match(key)
        if m and ("p99_" + m.group(1)) in entry:
            unit = UNIT_NS[m.group(1)]
            return {"kind": "latency", "value": entry[key] * unit,
                    "p50": entry[key] * unit, "p99": entry["p99_" + m.group(1)] * unit}
    if "cpu_pct" in entry:
        return {"kind": "idle", "value": entry["cpu_pct"]}
    for key in ["items_per_second"] + sorted(k for k in entry if k.endswith("_per_s")):
        if key in entry:
            return {"kind": "rate", "value": entry[key]}
    return {"kind": "time", "value": real_ns}


def fmt_value(r):
    if r is None:
        return ""
    if r["kind"] == "idle":
        return "%.3g%% core" % r["value"]
    if r["kind"] == "rate":
        v = r["value"]
        for unit, scale in (("G/s", 1e9), ("M/s", 1e6), ("k/s", 1e3)):
            if v >= scale:
                return "%.3g %s" % (v / scale, unit)
        return "%.3g /s" % v
    return fmt_time(r["value"])


def ratio(o, p):
    """ours : peer in the figure's own sense, and what the number means."""
    if not o or not p or o["kind"] != p["kind"]:
        return "", ""
    if o["kind"] == "rate":
        return ("%.2f" % (o["value"] / p["value"]) if p["value"] > 0 else ""), "rate, higher is better"
    if o["kind"] == "idle":
        if p["value"] <= 0.0005:
            return "peer nil, +%.3g pt" % (o["value"] - p["value"]), "cpu, lower is better"
        return "%.2f" % (o["value"] / p["value"]), "cpu, lower is better"
    what = "p50" if o["kind"] == "latency" else "time"
    return ("%.2f" % (o["value"] / p["value"]) if p["value"] > 0 else ""), what + ", lower is better"


def fmt_time(ns):
    if ns is None:
        return ""
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns


def table(rows):
    """Rows of (program, ours, peer) as an aligned text table."""
    head = ("program", "figure", "ours", "peer", "peer's", "ours:peer", "sense", "p50 / p99 (ours | peer)")
    lines = [head]
    for program, o, p in rows:
        r, sense = ratio(o, p)
        tails = ""
        if (o and o["p99"] is not None) or (p and p["p99"] is not None):
            side = lambda x: "%s / %s" % (fmt_time(x["p50"]), fmt_time(x["p99"])) if x and x["p99"] is not None else "-"
            tails = "%s | %s" % (side(o), side(p))
        lines.append((
            program,
            label(o["figure"], o["impl"], o["args"]) if o else label(p["figure"], "", p["args"]),
            fmt_value(o) if o else "-",
            p["impl"] if p else "-",
            fmt_value(p) if p else "",
            r,
            sense,
            tails,
        ))
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    out = []
    for n, line in enumerate(lines):
        out.append("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)).rstrip())
        if n == 0:
            out.append("  ".join("-" * w for w in widths))
    return "\n".join(out)


def programs(build_dir):
    with open(os.path.join(build_dir, "benchmarks.txt")) as f:
        return [line.strip() for line in f if line.strip()]


def main(argv):
    if len(argv) >= 2 and argv[1] == "--pairs":
        build_dir = argv[2] if len(argv) > 2 else "build/release"
        rows = []
        for prog in programs(build_dir):
            out = subprocess.run([os.path.join(build_dir, "bin", prog), "--benchmark_list_tests"],
                                 capture_output=True, text=True, check=True).stdout
            fake = [{"name": n, "run_name": n, "real_time": 1.0, "time_unit": "ns"} for n in out.split()]
            rows += [(prog, o, p) for o, p in pair(collect(fake))]
        for prog, o, p in rows:
            print("%-20s %-55s %s" % (prog, o["name"] if o else "-", p["name"] if p else "-"))
        return 0
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    build_dir, extra = argv[1], argv[2:]
    timeout = 900
    for a in list(extra):
        if a.startswith("--timeout="):
            timeout = float(a.split("=", 1)[1])
            extra.remove(a)
    status = 0
    rows = []
    for prog in programs(build_dir):
        sys.stderr.write("== %s\n" % prog)
        sys.stderr.flush()
        # The results go to a file of their own: some programs print notes of their own on stdout.
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            try:
                proc = subprocess.run([os.path.join(build_dir, "bin", prog), "--benchmark_out=" + out.name,
                                       "--benchmark_out_format=json"] + extra, stdout=subprocess.DEVNULL,
                                      timeout=timeout)
                returncode = proc.returncode
            except subprocess.TimeoutExpired:
                sys.stderr.write("report: %s ran longer than %g s and was stopped\n" % (prog, timeout))
                returncode = -1
            with open(out.name) as f:
                text = f.read()
            try:
                # Nothing at all when a filter left the program nothing to run.
                data = json.loads(text) if text.strip() else {"benchmarks": []}
            except ValueError:
                data = None
        if returncode != 0 or data is None:
            sys.stderr.write("report: %s failed (status %d)\n" % (prog, returncode))
            status = 1
            if data is None:
                continue
        rows += [(prog, o, p) for o, p in pair(collect(data.get("benchmarks", [])))]
    print()
    print(table(rows))
    print()
    print("Each row compares the figure named under 'sense' (median over repetitions where a benchmark")
    print("repeats): a p50 latency, an idle CPU share, a rate, or else the wall-clock time per iteration.")
    print("Both sides of a row ran in the same program run.")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))

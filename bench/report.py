#!/usr/bin/env python3
"""Writes docs/performance.md from the results that bench/run.sh collects.

usage: report.py <results dir> <output file>

The results dir holds Google Benchmark JSON files (engine, scale, format, links-<phase>: medians
of repetitions; peer-<phase>-ours-N: one run per round) and the pyvisa-py peer's
peer-<phase>-pyvisa-N.json; the phases are "loose" and "pinned" (bench/run.sh); cache.json
holds bench/cache.py's cache lines per call. The
build dir is the results dir's parent; its CMakeCache.txt names the compiler.
"""
import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys

PAUSE_NS = 35e6  # the settling pause after a successful query
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    """name -> run (the median aggregate where there are repetitions)."""
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return {}
    runs, spread = {}, {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            runs.setdefault(b["run_name"], {"error": b.get("error_message", "failed")})
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "cv":
            spread[b["run_name"]] = b["real_time"]
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        runs[b["run_name"]] = b
    for name, cv in spread.items():
        if name in runs and "error" not in runs[name]:
            runs[name] = dict(runs[name], cv=cv)
    runs["__context__"] = data.get("context", {})
    return runs


def find(runs, prefix):
    """The run whose name starts with prefix (names carry /real_time, /min_time:... suffixes)."""
    for name, run in runs.items():
        if name == prefix or name.startswith(prefix + "/"):
            return run
    return None


def ns(run):
    if not run or "error" in run:
        return None
    return run["real_time"] * UNIT_NS[run.get("time_unit", "ns")]


def cpu_ns(run):
    if not run or "error" in run:
        return None
    return run["cpu_time"] * UNIT_NS[run.get("time_unit", "ns")]


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt_time(value):
    if value is None:
        return "n/a"
    if abs(value) < 1e3:
        return f"{value:.0f} ns"
    if abs(value) < 1e6:
        return f"{value / 1e3:.1f} µs"
    return f"{value / 1e6:.2f} ms"


def fmt_ratio(value, digits=2):
    return "n/a" if value is None else f"{value:.{digits}f}×"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def standing(ok):
    return "n/a" if ok is None else ("**met**" if ok else "**missed**")


def machine(results_dir, context):
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    compiler = "unknown"
    cache = os.path.join(os.path.dirname(os.path.abspath(results_dir)), "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8") as f:
            match = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", f.read(), re.M)
        if match:
            try:
                out = subprocess.run([match.group(1), "--version"], capture_output=True,
                                     text=True, check=False).stdout
                compiler = out.splitlines()[0] if out else match.group(1)
            except OSError:
                pass
    load = context.get("load_avg") or []
    return [
        ("CPU", cpu),
        ("cores (nproc)", str(len(os.sched_getaffinity(0)))),
        ("kernel", f"{platform.system()} {platform.release()}"),
        ("compiler", compiler + ", CMake Release"),
        ("Google Benchmark", f"Debian's package (its own build: {context.get('library_build_type', '?')})"),
        ("load average at start", ", ".join(f"{x:.2f}" for x in load) or "n/a"),
        ("date", context.get("date", datetime.datetime.now().isoformat(timespec="seconds"))),
    ]


def peer_rounds(results_dir, phase):
    """Per operation, the median over the rounds of ours, of the Python binding's and of the
    peer's per-call time; `added` the medians of each round's query time less that round's bare
    round trip (the floor), for C, the Python binding, pyvisa-py and a bare Python socket."""
    ours, theirs, python = {}, {}, {}
    rounds = {}  # round -> what was measured in it
    for name in sorted(os.listdir(results_dir)):
        path = os.path.join(results_dir, name)
        number = name.rsplit("-", 1)[-1].split(".")[0]
        if name.startswith(f"peer-{phase}-ours-"):
            runs = load(path)
            for key, prefix in (("write", "BM_AttrSet/Tcp"), ("passthrough", "BM_PassThrough/Tcp"),
                                ("get", "BM_AttrGet/Tcp"), ("floor", "BM_Floor/Tcp"),
                                ("floor_write", "BM_FloorWrite/Tcp"),
                                ("get_unpaused", "BM_AttrGetWithoutPause/Tcp"),
                                ("discard", "BM_DiscardCheck_Tcp")):
                run = find(runs, prefix)
                value = ns(run)
                if value is not None:
                    ours.setdefault(key, []).append(value)
                    rounds.setdefault(number, {})["c_" + key] = value
                    rounds[number]["c_" + key + "_cpu"] = cpu_ns(run)
        elif name.startswith(f"peer-{phase}-pyvisa-"):
            data = load_json(path)
            if data is None:
                continue
            theirs.setdefault("write", []).append(data["write_ns"])
            theirs.setdefault("query", []).append(data["query_ns"])
            theirs["version"] = f"pyvisa {data.get('pyvisa')}, pyvisa-py {data.get('pyvisa_py')}"
            rounds.setdefault(number, {}).update(pyvisa=data["query_ns"],
                                                 pyvisa_cpu=data.get("query_cpu_ns"))
        elif name.startswith(f"peer-{phase}-python-"):
            data = load_json(path)
            if data is None:
                continue
            for key in ("query", "floor", "write", "get", "set"):
                if f"{key}_ns" in data:
                    python.setdefault(key, []).append(data[f"{key}_ns"])
            rounds.setdefault(number, {}).update(
                python=data.get("query_ns"), python_socket=data.get("floor_ns"),
                python_cpu=data.get("query_cpu_ns"), python_socket_cpu=data.get("floor_cpu_ns"))

    def median(d, k):
        return statistics.median(d[k]) if d.get(k) else None

    added, added_cpu = {}, {}
    for key, source in (("c", "c_passthrough"), ("python", "python"), ("pyvisa", "pyvisa"),
                        ("python_socket", "python_socket")):
        for into, suffix in ((added, ""), (added_cpu, "_cpu")):
            values = [r[source + suffix] - r["c_floor" + suffix] for r in rounds.values()
                      if r.get(source + suffix) is not None
                      and r.get("c_floor" + suffix) is not None]
            into[key] = statistics.median(values) if values else None
    return {
        "rounds": len(theirs.get("query", [])) or len(python.get("query", [])),
        "version": theirs.get("version"),
        "ours": {k: median(ours, k) for k in ("write", "passthrough", "get", "get_unpaused",
                                              "floor", "floor_write", "discard")},
        "theirs": {k: median(theirs, k) for k in ("write", "query")},
        "python": {k: median(python, k) for k in ("query", "floor", "write", "get", "set")},
        "added": added,
        "added_cpu": added_cpu,
    }


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


PHASES = (("loose", "As the scheduler places client and simulator"),
          ("pinned", "Client and simulator on one CPU"))


def link_section(links, phase_label):
    """The table of one phase of the link benchmarks and the figures the goals use."""
    def floor(name):
        return {wire: ns(find(links, f"{name}/{wire}")) for wire in ("Tcp", "Pty")}

    floors, paused, writes = floor("BM_Floor"), floor("BM_FloorAfterPause"), floor("BM_FloorWrite")
    sleep = ns(find(links, "BM_Sleep35ms"))

    def row(label, op, floor_of, minus=0.0):
        """minus: what to take off each time; None when it is unknown."""
        cells = [label]
        for wire in ("Tcp", "Pty"):
            run = find(links, f"{op}/{wire}")
            value = ns(run)
            if value is not None:
                value = None if minus is None else value - minus
            text = fmt_time(value)
            if value is not None and run.get("cv") is not None and not minus:
                text += f" ±{run['cv'] * 100:.0f}%"
            cells += [text, fmt_ratio(ratio(value, floor_of[wire]))]
        return cells

    rows = [
        row("bare round trip (the floor)", "BM_Floor", floors),
        row("QUVEN_WriteInstrData + QUVEN_ReadInstrData", "BM_PassThrough", floors),
        row("bare round trip right after a 35 ms pause", "BM_FloorAfterPause", floors),
        row("attribute get through its read callback", "BM_AttrGet", floors),
        row("the same get with the pause taken out", "BM_AttrGetWithoutPause", floors),
        row("the same get above the 35 ms pause (× paused floor)", "BM_AttrGet", paused,
            minus=PAUSE_NS),
        row("the same get above a measured 35 ms sleep (× paused floor)", "BM_AttrGet", paused,
            minus=sleep),
        row("bare write of a setting (the write floor)", "BM_FloorWrite", writes),
        row("attribute set, write only (× write floor)", "BM_AttrSet", writes),
    ]
    text = f"### {phase_label}\n\n"
    text += table(["operation", "TCP", "× floor", "pty", "× floor"], rows)
    text += (f"\n± is the spread (coefficient of variation) over the repetitions. A bare `sleep_for(35 ms)` takes {fmt_time(sleep)}; its overshoot is in every "
             f"paused query. The loopback alone (a minimal echo thread in the benchmark): "
             f"{fmt_time(ns(find(links, 'BM_FloorEcho_Tcp')))}.\n\n")
    return text, {
        "floor": floors["Tcp"],
        "passthrough": ratio(ns(find(links, "BM_PassThrough/Tcp")), floors["Tcp"]),
        "passthrough_pty": ratio(ns(find(links, "BM_PassThrough/Pty")), floors["Pty"]),
    }


def peer_section(peer):
    theirs, ours = peer["theirs"], peer["ours"]
    rows = [
        ("write `SOUR:VOLT 5.000000e+00`", "attribute set", fmt_time(theirs["write"]),
         fmt_time(ours["write"]), fmt_ratio(ratio(theirs["write"], ours["write"]), 1)),
        ("query `SOUR:VOLT?`", "pass-through write + read", fmt_time(theirs["query"]),
         fmt_time(ours["passthrough"]), fmt_ratio(ratio(theirs["query"], ours["passthrough"]), 1)),
        ("query `SOUR:VOLT?`", "attribute get, the pause taken out", fmt_time(theirs["query"]),
         fmt_time(ours["get_unpaused"]), fmt_ratio(ratio(theirs["query"], ours["get_unpaused"]),
                                                   1)),
        ("query `SOUR:VOLT?`", "attribute get, pause included", fmt_time(theirs["query"]),
         fmt_time(ours["get"]), fmt_ratio(ratio(theirs["query"], ours["get"]), 3)),
    ]
    text = table(["operation", "ours", "pyvisa-py", "ours (time)", "pyvisa-py ÷ ours"], rows)
    text += (f"\nFloors in the same rounds: round trip {fmt_time(ours['floor'])}, write "
             f"{fmt_time(ours['floor_write'])}. pyvisa-py's query is "
             f"{fmt_ratio(ratio(theirs['query'], ours['floor']), 2)} the round-trip floor: no "
             "client can be more times faster than that.\n\n")
    added, cpu, python = peer["added"], peer["added_cpu"], peer["python"]

    def times(key):
        # A difference of two medians can come out at or below zero when it is within the noise.
        if cpu[key] is None or cpu["c"] is None or cpu["c"] <= 0:
            return "n/a"
        return fmt_ratio(ratio(cpu[key], cpu["c"]), 1)

    rows = [
        ("C: QUVEN_WriteInstrData + QUVEN_ReadInstrData", fmt_time(ours["passthrough"]),
         fmt_time(cpu["c"]), fmt_time(added["c"]), "1×"),
        ("Python binding: `Supply.query`", fmt_time(python.get("query")),
         fmt_time(cpu["python"]), fmt_time(added["python"]), times("python")),
        ("pyvisa-py: `query`", fmt_time(theirs["query"]), fmt_time(cpu["pyvisa"]),
         fmt_time(added["pyvisa"]), times("pyvisa")),
        ("a bare Python socket: `sendall` + `recv`", fmt_time(python.get("floor")),
         fmt_time(cpu["python_socket"]), fmt_time(added["python_socket"]),
         times("python_socket")),
    ]
    text += ("Time added over the bare exchange: each round's query less the same round's bare "
             "round trip (the C client above), the median over the rounds; in the client's CPU "
             "time (user and system, which the machine's other jobs do not lengthen) and in "
             "wall-clock time:\n\n")
    text += table(["client", "query", "added: CPU time", "added: wall clock",
                   "× what C adds (CPU)"], rows)
    text += "\n"
    return text, {
        "passthrough": ratio(theirs["query"], ours["passthrough"]),
        "get": ratio(theirs["query"], ours["get_unpaused"]),
        "added_c": cpu["c"], "added_python": cpu["python"], "added_pyvisa": cpu["pyvisa"],
        "wall_c": added["c"], "wall_python": added["python"],
        "discard": ours.get("discard"), "passthrough_time": ours["passthrough"],
    }


def fmt_count(value):
    return "n/a" if value is None else f"{value:,.0f}"


def profile_section(missed, profiles):
    """For each goal not met: where its instructions go, by function (callgrind)."""
    if not missed:
        return ""
    text = ("Where the instructions of the goals not met go: the functions that cost most per "
            "call, by their own instructions (callgrind, `callgrind_annotate`):\n\n")
    for figure, key in missed:
        top = profiles.get(key)
        if not top:
            continue
        text += f"- {figure} (`quven_probe {key.replace('/', ' ')}`): " + ", ".join(
            f"`{name}` {value:,.0f}" for name, value in top) + "\n"
    return text + "\n"


def repetitions(runs):
    for run in runs.values():
        if isinstance(run, dict) and "repetitions" in run:
            return run["repetitions"]
    return 1


def load_cache(path):
    """bench/cache.py's figures, or None when it did not run."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def cache_section(data):
    """The cachegrind table of bench/cache.py, or a line saying it was not run."""
    if data is None:
        return "Cache misses per call: not run (valgrind missing).\n"
    cases = data["cases"]
    rows = []
    for label, op in (("cached get", "get"), ("simulated set with check", "set")):
        cells = [label, f"{cases[f'{op}/1']['refs']:.0f}"]
        for n in (1, 16, 256):
            case = cases[f"{op}/{n}"]
            cells.append(f"{max(case['l1'], 0.0):.1f} / {max(case['l2'], 0.0):.2f}")
        rows.append(cells)
    l1, l2 = data["l1"][0] // 1024, data["l2"][0] // 1024
    return (f"Cache misses per call under cachegrind, exact where wall-clock time here is not "
            f"(bench/cache.py; this machine's L1 data cache of {l1} KiB and L2 of {l2} KiB "
            "modelled), as L1 / L2 misses:\n\n"
            + table(["operation", "data accesses", "1 session", "16 sessions", "256 sessions"],
                    rows))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    results_dir, output = sys.argv[1], sys.argv[2]
    engine = load(os.path.join(results_dir, "engine.json"))
    scale = load(os.path.join(results_dir, "scale.json"))
    fmt = load(os.path.join(results_dir, "format.json"))
    links = {phase: load(os.path.join(results_dir, f"links-{phase}.json")) for phase, _ in PHASES}
    peers = {phase: peer_rounds(results_dir, phase) for phase, _ in PHASES}
    cores = len(os.sched_getaffinity(0))

    link_text, link_figures = "", {}
    for phase, label in PHASES:
        if len(links[phase]) > 1:
            text, link_figures[phase] = link_section(links[phase], label)
            link_text += text
    peer_text, peer_figures, peer_rounds_run, peer_version = "", {}, 0, "not run"
    for phase, label in PHASES:
        if peers[phase]["rounds"]:
            text, peer_figures[phase] = peer_section(peers[phase])
            peer_text += f"### {label}\n\n" + text
            peer_rounds_run = peers[phase]["rounds"]
            peer_version = peers[phase]["version"]
    tcp_floor = link_figures.get("loose", {}).get("floor")

    # ---- goals
    cached = ns(find(engine, "BM_CachedGet"))
    checked = ns(find(engine, "BM_SimulatedSetWithCheck"))
    open_close = ns(find(engine, "BM_SimulatedOpenClose"))

    def flatness(prefix):
        return ratio(ns(find(scale, f"{prefix}/256")), ns(find(scale, f"{prefix}/1")))

    flat_get = flatness("BM_CachedGetSessions")
    cache = load_cache(os.path.join(results_dir, "cache.json"))

    def throughput(kind, threads):
        run = find(scale, f"BM_Threads<{kind}>/real_time/threads:{threads}")
        return run.get("items_per_second") if run and "error" not in run else None

    speedups = {kind: {n: ratio(throughput(kind, n), throughput(kind, 1)) for n in range(1, 9)}
                for kind in ("cachedGet", "checkedSet")}

    counts = load_json(os.path.join(results_dir, "instructions.json")) or {}
    cases, profiles = counts.get("cases", {}), counts.get("profiles", {})

    def count(name):
        return cases.get(name)

    def less(a, b):
        return a - b if a is not None and b is not None else None

    pinned = peer_figures.get("pinned") or peer_figures.get("loose") or {}
    added_c, added_py = pinned.get("added_c"), pinned.get("added_python")
    added_pyvisa = pinned.get("added_pyvisa")
    threads_get = speedups["cachedGet"].get(8)
    threads_set = speedups["checkedSet"].get(8)
    l2 = "" if cache is None else (
        f"; L1 / L2 misses per call at 256 sessions: "
        f"{max(cache['cases']['get/256']['l1'], 0.0):.1f} / "
        f"{max(cache['cases']['get/256']['l2'], 0.0):.2f}")
    discard_text = (f"; of which {fmt_count(count('discard/tcp'))} drop unasked input"
                    if count("discard/tcp") is not None else "")
    pass_time = pinned.get("passthrough_time")
    discard_time = pinned.get("discard")

    def judge(value, test):
        return None if value is None else test(value)

    # (figure, before, goal, time, instructions, time met, instructions met, profile key)
    goals = [
        ("cached get", "37 ns, 588 instructions", "≤ 20 ns, ≤ 250 instructions",
         fmt_time(cached), fmt_count(count("get/1")), judge(cached, lambda v: v <= 20),
         judge(count("get/1"), lambda v: v <= 250), "get/1"),
        ("set with a check callback (simulated)", "163 ns, 2,373 instructions",
         "≤ 80 ns, ≤ 900 instructions", fmt_time(checked), fmt_count(count("set/1")),
         judge(checked, lambda v: v <= 80), judge(count("set/1"), lambda v: v <= 900), "set/1"),
        ("cached get at 256 sessions ÷ at 1", "1.40×", "≤ 1.10×", fmt_ratio(flat_get),
         fmt_ratio(ratio(count("get/256"), count("get/1"))) + l2,
         judge(flat_get, lambda v: v <= 1.10),
         judge(ratio(count("get/256"), count("get/1")), lambda v: v <= 1.10), None),
        ("pass-through query, user instructions", "2,421", "≤ 1,000",
         fmt_time(pass_time) + " (one CPU)"
         + (f"; dropping unasked input: {fmt_time(discard_time)}" if discard_time else ""),
         fmt_count(count("query/tcp")) + discard_text, None,
         judge(count("query/tcp"), lambda v: v <= 1000), "query/tcp"),
        ("time added over the bare exchange, C", "0.49 µs",
         "≤ 0.25 µs (≥ 40× less than pyvisa-py adds)",
         fmt_time(added_c) + " CPU, " + fmt_time(pinned.get("wall_c")) + " wall clock (one CPU)"
         + (f"; the non-blocking read that drops unasked input, timed alone: "
            f"{fmt_time(discard_time)}" if discard_time else "")
         + f"; pyvisa-py adds {fmt_ratio(ratio(added_pyvisa, added_c), 0)} as much",
         fmt_count(less(count("query/tcp"), count("floor/tcp"))),
         judge(added_c, lambda v: v <= 250 and (ratio(added_pyvisa, v) or 0) >= 40), None,
         "query/tcp"),
        ("time added over the bare exchange, Python binding", "3.3 µs", "≤ 1.5 µs",
         fmt_time(added_py) + " CPU, " + fmt_time(pinned.get("wall_python"))
         + " wall clock (one CPU)",
         fmt_count(less(count("python/query"), count("floor/tcp")))
         + (f" (a bare Python socket's exchange: {fmt_count(count('python/floor'))})"
            if count("python/floor") is not None else ""),
         judge(added_py, lambda v: v <= 1500), None, None),
        ("open+close in simulation", "12 µs, 124,000 instructions", "≤ 5 µs",
         fmt_time(open_close), fmt_count(count("open")), judge(open_close, lambda v: v <= 5e3),
         None, "open"),
        ("8 threads on 8 sessions ÷ 1 thread", "7.6×", "≥ 7.5×, kept",
         f"get {fmt_ratio(threads_get)}, set {fmt_ratio(threads_set)}",
         "per call at 8 threads ÷ at 1: "
         + fmt_ratio(ratio(count("threads/8"), count("threads/1"))),
         judge(threads_get, lambda v: v >= 7.5),
         # 8 threads give 7.5 × 1 thread's calls when a call does at most 8 / 7.5 the work
         judge(ratio(count("threads/8"), count("threads/1")), lambda v: v <= 8 / 7.5), None),
    ]

    def verdict(ok):
        return "no target" if ok is None else ("**met**" if ok else "**not met**")

    goal_rows = [(figure, before, goal, time, instr, verdict(t_ok), verdict(i_ok))
                 for figure, before, goal, time, instr, t_ok, i_ok, _ in goals]
    missed = [(figure, key) for figure, _, _, _, _, t_ok, i_ok, key in goals
              if key and (t_ok is False or i_ok is False)]

    out = ["# Performance\n"]
    out.append("Generated by `make bench` (bench/run.sh, then bench/report.py): run it again "
               "rather than editing. Times are wall-clock medians of "
               f"{repetitions(engine)} repetitions (Google Benchmark); ratios are to the bare "
               "exchange on the same link (the floor) or to the peer. The 35 ms pause after "
               "every successful query is mandated and is shown apart. Link figures come twice: "
               "as the scheduler places client and simulator (on a virtual machine an idle CPU "
               "takes long to wake, which dominates a round trip), and with both on one CPU, "
               "where what remains is the work done on the way.\n")
    out.append("## Machine\n")
    out.append(table(["", ""], machine(results_dir, engine.get("__context__", {}))))
    out.append("## Goals\n")
    out.append("Each figure judged on time and on user-space instructions (cachegrind, exact "
               "whatever the machine's load; bench/instructions.py). Times are wall-clock "
               "medians, except the time added over the bare exchange, judged in the client's "
               "CPU time with client and simulator on one CPU (taskset): on this shared machine "
               "the difference of two wall-clock round trips moves by more than the goal.\n")
    out.append(table(["figure", "before", "goal", "time", "user instructions", "time",
                      "instructions"], goal_rows))
    out.append(profile_section(missed, profiles))
    findings = os.path.join(os.path.dirname(os.path.abspath(__file__)), "findings.md")
    if os.path.exists(findings):
        with open(findings, encoding="utf-8") as f:
            out.append(f.read().strip() + "\n")

    out.append("## Engine, in a simulated session\n")
    rows = []
    for label, name in (("cached attribute get", "BM_CachedGet"),
                        ("set with a check callback", "BM_SimulatedSetWithCheck"),
                        ("QUVEN_InitWithOptions + QUVEN_close", "BM_SimulatedOpenClose"),
                        ("QUVEN_ConfigureCurrentLimit", "BM_SimulatedConfigureCurrentLimit")):
        value = ns(find(engine, name))
        rows.append((label, fmt_time(value), fmt_ratio(ratio(value, tcp_floor), 4)))
    out.append(table(["operation", "time", "× TCP round-trip floor"], rows))

    out.append("## Formatted I/O (VISA layer, in memory)\n")
    out.append("Each call checks its format first, as viPrintf and viScanf do; the C library's "
               "snprintf/sscanf does the same conversion (`%e` for `%le`).\n")
    rows = []
    for label, name in (("write `SOUR:VOLT %le`", "BM_FormatSetVoltage"),
                        ("write `A%03dSOUR:CURR %le`", "BM_FormatSerialSetCurrent"),
                        ("write `OUTPUT %d`", "BM_FormatOutputEnable"),
                        ("write `A005*CLS;A005*ESE 1;A005*SRE 32`", "BM_FormatStatusSetup"),
                        ("read `%le` from `1.250000E+01`", "BM_ParseReal"),
                        ("read `%hd` from `32`", "BM_ParseStatusByte"),
                        ("read `%*[^,],%256[^H]%*[^\\n]` (identification)", "BM_ParseIdentity"),
                        ("read `%le,%le\\n` (preset)", "BM_ParsePreset")):
        ours = ns(find(fmt, name))
        libc = ns(find(fmt, name + "_snprintf")) or ns(find(fmt, name + "_sscanf"))
        rows.append((label, fmt_time(ours), fmt_time(libc), fmt_ratio(ratio(ours, libc))))
    out.append(table(["operation", "VISA layer", "C library", "ours ÷ C library"], rows))

    out.append("## Links, against quven-sim\n")
    out.append("The floor is a bare client: one `write()` of `SOUR:VOLT?\\n` (with `A005` on the "
               "pseudo-terminal) and blocking `read()`s up to the line feed; the write floor one "
               "`write()` of `SOUR:VOLT 5.000000e+00\\n`. The driver session talks to the same "
               "simulator over a TCP socket and over a pseudo-terminal (serial framing, address "
               "5). The attribute is the voltage level; the get runs its read callback (the "
               "cache is made stale outside the timed part).\n")
    out.append(link_text.rstrip() + "\n" if link_text else "Not run.\n")

    out.append("## Scale\n")
    rows = []
    for label, prefix in (("cached get", "BM_CachedGetSessions"),
                          ("simulated set with check", "BM_SimulatedSetSessions")):
        one = ns(find(scale, f"{prefix}/1"))
        cells = [label]
        for n in (1, 16, 256):
            value = ns(find(scale, f"{prefix}/{n}"))
            cells += [fmt_time(value), fmt_ratio(ratio(value, one))]
        rows.append(cells)
    out.append("Per call, the sessions visited in turn:\n")
    out.append(table(["operation", "1 session", "× 1", "16 sessions", "× 1", "256 sessions",
                      "× 1"], rows))
    rows = []
    for n in range(1, 9):
        rows.append((n, f"{(throughput('cachedGet', n) or 0) / 1e6:.2f} M/s",
                     fmt_ratio(speedups["cachedGet"].get(n)),
                     f"{(throughput('checkedSet', n) or 0) / 1e6:.2f} M/s",
                     fmt_ratio(speedups["checkedSet"].get(n))))
    out.append(f"Threads, each on its own simulated session ({cores} cores here):\n")
    out.append(table(["threads", "cached get", "× 1 thread", "set with check", "× 1 thread"],
                     rows))
    out.append(cache_section(cache))
    memory = find(scale, "BM_MemoryPerSession")
    per_session = memory.get("bytes_per_session") if memory and "error" not in memory else None
    out.append("Memory per open simulated session (heap in use, over 256 sessions): "
               + ("n/a" if per_session is None else f"{per_session / 1024:.1f} KiB") + ".\n")

    out.append("## Peer: pyvisa-py\n")
    out.append(f"{peer_version} (Debian packages): the same bytes against the same quven-sim "
               f"instance, interleaved with ours in {peer_rounds_run} rounds that alternate who "
               "goes first; medians over the rounds.\n")
    out.append(peer_text.rstrip() + "\n" if peer_text else "Not run.\n")

    out.extend(kept_sections(output))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def kept_sections(path):
    """Sections that other benchmarks write into the report, between their own
    `<!-- NAME:begin -->` and `<!-- NAME:end -->` markers, kept as they are."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    pattern = re.compile(r"<!-- ([\w-]+):begin -->.*?<!-- \1:end -->\n?", re.S)
    return [m.group(0) for m in pattern.finditer(text)]


if __name__ == "__main__":
    main()

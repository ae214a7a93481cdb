#!/usr/bin/env python3
"""Prints one table over the results of the benchmark programs:

    table.py RESULTS_FOLDER

RESULTS_FOLDER holds the JSON files the programs wrote (--benchmark_out).
Each row is one case at one size: this system's median and worst, the
peer's median on the same input in the same run, and their ratio (this
system's median over the peer's; below 1 is faster than the peer). A case
with two peers has a row per peer. Exits with 1 when a folder holds no
result or a benchmark reported an error, so that a broken case shows.
"""
import json
import os
import re
import sys


def fmt(value, unit):
    if value is None:
        return "-"
    if unit == "s" and value < 1:
        return f"{value * 1000:.1f} ms"
    if unit == "s":
        return f"{value:.2f} s"
    return f"{value:.2f} {unit}"


def number(entry, key):
    value = entry.get(key)
    return float(value) if isinstance(value, (int, float)) else None


# name pattern -> (case, size, median key, worst key, unit, [(peer, peer median key)], notes)
CASES = [
    (r"^BM_CueSwitch/(\d+)/", "Cue switch, 3 windows", "{0} cues", "shown_median_ms", "shown_worst_ms", "ms", [],
     lambda e: f"p99 {fmt(number(e, 'shown_p99_ms'), 'ms')}; unchanged-window repaints "
               f"{number(e, 'paints_per_unchanged_window') or 0:.2f}"),
    (r"^BM_CueSwitchNewGlyphs/(\d+)/", "Cue switch, new glyphs", "{0} cues", "shown_median_ms", "shown_worst_ms",
     "ms", [], lambda e: f"p99 {fmt(number(e, 'shown_p99_ms'), 'ms')}"),
    (r"^BM_ScriptLoad/(\d+)", "Script file load", "{0} cues", "median_ms", "worst_ms", "ms", [], None),
    (r"^BM_ScriptSave/(\d+)", "Script file save", "{0} cues", "median_ms", "worst_ms", "ms", [], None),
    (r"^BM_AutosaveStall/(\d+)", "Interface stall during autosave", "{0} cues", "stall_median_ms",
     "stall_worst_ms", "ms", [], None),
    (r"^WordSession/layout:(\d+)/speeches:(\d+)", "Word import over HTTP ({layout})", "{1} speeches",
     "session_med", "session_max", "s", [("mammoth", "mammoth_s")],
     lambda e: f"peak {number(e, 'peak_MB') or 0:.0f} MB"),
    (r"^PdfImport/pages:(\d+)", "PDF import over HTTP", "{pages} pages", "road_med", "road_max", "s",
     [("pdftotext -bbox-layout", "pdftotext_s"), ("mutool draw -F stext", "mutool_s")],
     lambda e: f"{number(e, 'pages_per_s') or 0:.1f} pages/s, peak {number(e, 'peak_MB') or 0:.0f} MB "
               f"(pdftotext {number(e, 'pdftotext_pages_per_s') or 0:.1f} pages/s, "
               f"mutool {number(e, 'mutool_MB') or 0:.0f} MB)"),
]
LAYOUTS = ["separate", "colon", "style"]


def rows_of(entry):
    name = entry.get("run_name") or entry.get("name", "")
    for pattern, case, size, med, worst, unit, peers, notes in CASES:
        m = re.match(pattern, name)
        if not m:
            continue
        groups = m.groups()
        pages = number(entry, "pages")  # the pages the written play has, beside the asked-for size
        fields = {"layout": LAYOUTS[int(groups[0])] if "{layout}" in case else "",
                  "pages": int(pages) if pages is not None else groups[0]}
        title = case.format(**fields)
        size_text = size.format(*groups, **fields)
        mine = number(entry, med)
        note = notes(entry) if notes else ""
        out = []
        for peer, key in peers or [(None, None)]:
            peer_median = number(entry, key) if key else None
            ratio = f"{mine / peer_median:.2f}" if mine is not None and peer_median else "-"
            out.append([title, size_text, fmt(mine, unit), fmt(number(entry, worst), unit), peer or "-",
                        fmt(peer_median, unit), ratio, note])
        return out
    return [[name, "-", fmt(number(entry, "real_time"), entry.get("time_unit", "")), "-", "-", "-", "-", ""]]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    rows = []
    failed = []
    files = sorted(f for f in os.listdir(folder) if f.endswith(".json")) if os.path.isdir(folder) else []
    for name in files:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            try:
                data = json.load(f)
            except json.JSONDecodeError as error:
                failed.append(f"{name}: {error}")
                continue
        for entry in data.get("benchmarks", []):
            if entry.get("run_type") == "aggregate":
                continue
            if entry.get("error_occurred"):
                failed.append(f"{entry.get('name')}: {entry.get('error_message', 'error')}")
                continue
            rows.extend(rows_of(entry))
    head = ["case", "size", "median", "worst", "peer", "peer median", "ratio", "notes"]
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    for f in failed:
        print(f"failed: {f}", file=sys.stderr)
    if not rows or failed:
        sys.exit(1)


if __name__ == "__main__":
    main()

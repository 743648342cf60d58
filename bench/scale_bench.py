#!/usr/bin/env python3
"""The big day: each mode's two passes over a fresh world of its own at one large size, and the rows
they give for docs/performance.md (pass 1, pass 2, ms per stored row, host and world peaks). No floor
is measured here: at this size only the times and the peaks are the question.

    scale_bench.py BUILD_DIR DOC --size AxF --mode NAME:K=V[,K=V]... [--interval S]

Each mode is NAME:K=V pairs as pass_bench.py's variants (an environment variable, or [Section]Key of
the task's gtquery.ini). The rows replace the document's section of the same title (or are added at its
end); scripts/bench keeps that section when it writes the document again.
"""
import datetime
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pass_bench  # noqa: E402

TITLE = "## The big day (scripts/bench --scale)"


def parse_mode(text):
    name, kvs = text.split(":", 1)
    kv = dict(x.split("=", 1) for x in kvs.split(","))
    return (name, {k: v for k, v in kv.items() if not k.startswith("[")},
            {k: v for k, v in kv.items() if k.startswith("[")})


def section(accounts, flows, interval, rows):
    """The document's section: a heading, what was run and one row per mode."""
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    out = [TITLE, "",
           f"Written by `scripts/bench --scale` ({datetime.datetime.utcnow().strftime('%Y-%m-%d %H:%M UTC')}, "
           f"load average {load} at its end). One world of `tradesim init --accounts {accounts} --flows {flows} "
           f"--shares {pass_bench.SHARES}` per mode, two passes each (two host runs); the scan interval a "
           f"deployment runs is {interval:g} s, so a first pass within {interval / 4:g} s leaves three quarters "
           "of it free.", "",
           "| world | mode | settings | pass 1 | pass 2 | rows stored | ms per row (pass 1) | host peak RSS | "
           "world peak RSS | largest write-ahead log | pass 1 / interval |",
           "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        if "error" in r:
            out.append(f"| {accounts} × {flows} | {r['mode']} | {r['what']} | failed: {r['error']} | | | | | | | |")
            continue
        p1, p2 = r["passes"]
        rows_stored = pass_bench.stored_rows(p1)
        mpr = f"{p1['s'] * 1000 / rows_stored:.3g}" if rows_stored else "-"
        out.append(f"| {accounts} × {flows} | {r['mode']} | {r['what']} | {p1['s']:.3g} s | {p2['s']:.3g} s | "
                   f"{rows_stored} | {mpr} | {max(p['rss_kb'] for p in (p1, p2)) / 1024:.1f} MB | "
                   f"{max(p['world_rss_kb'] for p in (p1, p2)) / 1024:.1f} MB | "
                   f"{max(p['world_wal_kb'] for p in (p1, p2)) / 1024:.1f} MB | {p1['s'] / interval:.3g} |")
    return "\n".join(out)


def replace_section(doc, text):
    """The document with its section of TITLE replaced by text (it runs to the next "## " heading)."""
    old = open(doc, encoding="utf-8").read() if os.path.exists(doc) else ""
    lines = old.split("\n")
    if TITLE in lines:
        start = lines.index(TITLE)
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
        lines[start:end] = text.split("\n") + [""]
        new = "\n".join(lines)
    else:
        new = old.rstrip("\n") + "\n\n" + text + "\n"
    with open(doc, "w", encoding="utf-8") as f:
        f.write(new)


def main():
    build, doc = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    args = sys.argv
    accounts, flows = (int(x) for x in args[args.index("--size") + 1].split("x"))
    interval = float(args[args.index("--interval") + 1]) if "--interval" in args else 600.0
    modes = [parse_mode(args[i + 1]) for i in range(len(args) - 1) if args[i] == "--mode"]
    work = tempfile.mkdtemp(prefix="gtq-bench-scale.")
    rows = []
    try:
        for name, env, settings in modes:
            what = ", ".join(f"{k}={v}" for k, v in {**env, **settings}.items())
            print(f"scale: {name} at {accounts}x{flows} ...", file=sys.stderr, flush=True)
            folder = os.path.join(work, name)
            try:
                passes = pass_bench.two_passes(build, folder, accounts, flows, env, settings)
                rows.append({"mode": name, "what": what, "passes": passes})
                p1 = passes[0]
                print(f"bench: scale-{name} pass1-s={p1['s']:.3g} pass2-s={passes[1]['s']:.3g} "
                      f"({accounts}x{flows})", flush=True)
            except (RuntimeError, OSError) as e:
                rows.append({"mode": name, "what": what, "error": str(e).replace("|", "/")})
                print(f"bench: scale-{name} failed: {e}", flush=True)
            shutil.rmtree(folder, ignore_errors=True)  # a world of this size takes gigabytes
    finally:
        shutil.rmtree(work, ignore_errors=True)
    replace_section(doc, section(accounts, flows, interval, rows))


if __name__ == "__main__":
    main()

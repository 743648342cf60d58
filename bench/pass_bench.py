#!/usr/bin/env python3
"""One pass of the real host over a fresh simulated world, against its floor.

Two worlds are made with the same options (so the same data): the recording world runs one pass with
the gateway trace on and the ODBC statement recorder preloaded, which gives the pass's own SQL
statements; the timed world runs one pass with nothing added, timed from the host's start-of-pass line
to its end-of-pass line, and the host's peak RSS is read from its rusage. The floor tool then replays
the recorded statements on a copy of the database as it was before the pass and measures the median
svc_testnetwork round trip and the median ODBC "select 1" against the timed world.

    pass_bench.py BUILD_DIR OUT_JSON [--accounts N] [--flows M] [--timed-env K=V] [--variant NAME:K=V]
"""
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

START = "第1次开始查询柜台数据"
END = "次查询柜台数据结束"


SHARES = 20


def init_world(build, folder, accounts, flows):
    r = subprocess.run([f"{build}/bin/tradesim", "init", folder, "--accounts", str(accounts), "--flows", str(flows),
                        "--shares", str(SHARES), "--interval", "0"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        shutil.rmtree(folder, ignore_errors=True)
        raise RuntimeError(r.stderr.strip() or "tradesim init failed")


def init_world_near(build, folder, accounts, flows):
    """Makes the world; when tradesim refuses the account count, the largest count below it that it
    accepts (one step at a time, at most 5), with the refusal kept for the report."""
    note = ""
    for n in range(accounts, max(0, accounts - 5), -1):
        try:
            init_world(build, folder, n, flows)
            return n, note
        except RuntimeError as e:
            note = note or f"tradesim init refused {accounts} accounts: {e}"
    raise RuntimeError(note)


def serve(build, folder):
    out = open(os.path.join(folder, "tradesim.out"), "ab")
    server = subprocess.Popen([f"{build}/bin/tradesim", "serve", folder], stdout=out, stderr=subprocess.STDOUT)
    wsn = os.path.join(folder, "wsnaddr")
    deadline = time.monotonic() + 30
    while not (os.path.exists(wsn) and os.path.getsize(wsn) > 0):
        if server.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("tradesim serve did not start in " + folder)
        time.sleep(0.05)
    return server


def stop(server):
    """Stops the server (SIGTERM, then SIGKILL after 30 s); returns its CPU seconds."""
    if server.returncode is not None:
        return 0.0
    server.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + 30
    while True:
        pid, status, usage = os.wait4(server.pid, os.WNOHANG)
        if pid == server.pid:
            server.returncode = os.waitstatus_to_exitcode(status)
            return usage.ru_utime + usage.ru_stime
        if time.monotonic() > deadline:
            server.kill()
            deadline = float("inf")
        time.sleep(0.02)


def host_env(build, folder, extra=None):
    env = dict(os.environ)
    with open(os.path.join(folder, "world.ini"), encoding="latin-1") as f:
        app = next((l.split("=", 1)[1].strip() for l in f if l.startswith("AppPassword=")), "")
    env.update({
        "WSNADDR": open(os.path.join(folder, "wsnaddr")).readline().strip(),
        "tuxedo_pass": app,
        "GTQUERY_ATMI_LIBRARY": f"{build}/lib/libkxatmi.so",
        "GTQUERY_HOME": folder,
        "LD_LIBRARY_PATH": f"{build}/lib" + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else ""),
        "LANG": env.get("LANG", "C.UTF-8"),
    })
    env.update(extra or {})
    return env


def connection_string(folder):
    return f"DRIVER=SQLite3;Database={folder}/trade.db;Timeout=5000"


def run_pass(build, folder, env):
    """Runs the host for one pass; returns (seconds, wall start, wall end, peak RSS in kB)."""
    cmd = [f"{build}/bin/gtquery-host", "--library", f"{build}/lib/libgtquery.so", "--home", folder, "--task-no", "1",
           "--connection-string", connection_string(folder), "--stop-after-passes", "1"]
    host = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.PIPE)
    t0 = t1 = w0 = w1 = None
    log = open(os.path.join(folder, "host.out"), "wb")
    deadline = time.monotonic() + 1800
    for raw in host.stdout:
        now, wall = time.monotonic(), datetime.datetime.now()
        log.write(raw)
        line = raw.decode("utf-8", "replace")
        if t0 is None and START in line:
            t0, w0 = now, wall
        elif t0 is not None and t1 is None and END in line:
            t1, w1 = now, wall
        if now > deadline:
            host.kill()
            break
    _, status, usage = os.wait4(host.pid, 0)
    host.returncode = os.waitstatus_to_exitcode(status)
    if t0 is None or t1 is None:
        raise RuntimeError(f"the pass did not run in {folder} (host status {host.returncode}; see host.out)")
    run_pass.cpu_s = usage.ru_utime + usage.ru_stime
    return t1 - t0, w0, w1, usage.ru_maxrss


def middleware_calls(folder, w0, w1):
    pat = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[client \d+\] (\S+) request")
    calls = {}
    lo, hi = w0 - datetime.timedelta(milliseconds=5), w1 + datetime.timedelta(milliseconds=5)
    with open(os.path.join(folder, "tradesim.log"), encoding="utf-8", errors="replace") as f:
        for l in f:
            m = pat.match(l)
            if m and lo <= datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f") <= hi:
                calls[m.group(2)] = calls.get(m.group(2), 0) + 1
    return calls


def main():
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    accounts = int(sys.argv[sys.argv.index("--accounts") + 1]) if "--accounts" in sys.argv else 50
    flows = int(sys.argv[sys.argv.index("--flows") + 1]) if "--flows" in sys.argv else 200
    # --timed-env KEY=VALUE (repeatable): extra environment of the timed run only (e.g. a setting whose
    # effect is being measured).
    timed_env = dict(a.split("=", 1) for i, a in enumerate(sys.argv) if i > 0 and sys.argv[i - 1] == "--timed-env")
    # --variant NAME:KEY=VALUE (repeatable): one more timed pass with that environment, against the same floor.
    variants = []
    for i, arg in enumerate(sys.argv):
        if i > 0 and sys.argv[i - 1] == "--variant":
            name, kv = arg.split(":", 1)
            variants.append((name, dict([kv.split("=", 1)])))
    work = tempfile.mkdtemp(prefix="gtq-bench-pass.")
    try:
        # ---- recording world
        rec = os.path.join(work, "record")
        accounts, world_note = init_world_near(build, rec, accounts, flows)
        with open(os.path.join(rec, "trade.ini"), "w") as f:
            f.write("[QueryGate]\nWriteSQL=1\nShowStatus=0\n")
        before = os.path.join(work, "before-pass.db")
        subprocess.run(["sqlite3", os.path.join(rec, "trade.db"), f".backup '{before}'"], check=True)
        record = os.path.join(work, "odbc-statements.rec")
        server = serve(build, rec)
        try:
            run_pass(build, rec, host_env(build, rec, {
                "LD_PRELOAD": f"{build}/lib/libgtq_bench_sql_recorder.so", "GTQ_BENCH_SQL_RECORD": record}))
        finally:
            stop(server)
        traces = sorted(p for p in os.listdir(os.path.join(rec, "Logs")) if p.startswith("QueryGate_"))
        trace = os.path.join(work, "gateway-trace.log")
        with open(trace, "wb") as t:
            for p in traces:
                t.write(open(os.path.join(rec, "Logs", p), "rb").read())

        # ---- timed world
        timed = os.path.join(work, "timed")
        init_world(build, timed, accounts, flows)
        server = serve(build, timed)
        try:
            seconds, w0, w1, rss = run_pass(build, timed, host_env(build, timed, timed_env))
            calls = middleware_calls(timed, w0, w1)
            floor = subprocess.run([f"{build}/bin/gtq_bench_pass_floor", "--db", before, "--gateway-trace", trace,
                                    "--odbc-record", record, "--odbc", connection_string(timed), "--samples", "300"],
                                   env=host_env(build, timed), check=True, capture_output=True, text=True)
        finally:
            server_cpu = stop(server)
        f = json.loads(floor.stdout)
        n_mw = sum(calls.values())
        floor_s = f["gateway_sql_s"] + f["odbc_sql_s"] + n_mw * f["testnetwork_rtt_s"] + f["odbc_statements"] * f["select1_s"]
        result = {
            "accounts": accounts, "flows": flows, "world_note": world_note, "timed_env": timed_env, "pass_s": seconds, "rss_kb": rss, "host_cpu_s": run_pass.cpu_s,
            "server_cpu_s_whole_run": server_cpu,
            "middleware_calls": n_mw, "middleware_by_service": calls, **f, "floor_s": floor_s,
            "ratio": floor_s / seconds if seconds > 0 else None,
            "rows": {t: subprocess.run(["sqlite3", os.path.join(timed, "trade.db"), f"select count(*) from {t}"],
                                       capture_output=True, text=True).stdout.strip()
                     for t in ("TCOUNTEROPENFUNDENT", "TCOUNTEROPENFUNDDEAL", "TCOUNTERFUNDSHARE")},
        }
        # ---- variants: the same timed pass with one setting changed (same floor)
        result["variants"] = {}
        for name, env in variants:
            folder = os.path.join(work, "variant-" + name)
            init_world(build, folder, accounts, flows)
            server = serve(build, folder)
            try:
                v_s, _, _, v_rss = run_pass(build, folder, host_env(build, folder, env))
            finally:
                stop(server)
            result["variants"][name] = {"env": env, "pass_s": v_s, "rss_kb": v_rss,
                                        "ratio": floor_s / v_s if v_s > 0 else None}
        with open(out, "w") as o:
            json.dump(result, o, indent=1, ensure_ascii=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

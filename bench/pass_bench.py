#!/usr/bin/env python3
"""Passes of the real host over fresh simulated worlds, against their physical floor.

Every world gets two passes (two host runs of one pass each): the first stores the day, the second
finds nothing new. The main size is run three ways:

  * a recording world runs both passes with the gateway trace on and the ODBC statement recorder
    preloaded, which gives each pass's own SQL statements and a copy of the database before it;
  * a timed world runs both passes with nothing added (default settings), timed from the host's
    start-of-pass line to its end-of-pass line;
  * each variant (a setting changed) runs both passes in a world of its own.

The floor of a pass = the middleware calls the pass must make × the median null round trip on a kept
middleware context + the ODBC statements it must make × the median "select 1" + the pass's own SQL run
directly in one transaction on its copy of the database with the mirror tables indexed. A first pass
with the default connection type is held to the floor of the protocol it speaks: each gateway request is
charged a null call on a context of its own (tpinit, the call, tpterm; both null calls are measured in
turn) instead of one on a kept context; the other services' calls keep the public library's context.
Second passes keep the kept-context floors. What a pass must make depends on its statements, so there
are two floors (each also with new contexts, "rows-new-context" and "pages-new-context"):
  * "rows", for the default statements (and any connection type): every call the pass made (one gateway
    call per statement: each row's insert is its own statement) and every ODBC statement, the per-row
    duplicate checks among them, whose SQL is replayed too;
  * "pages", for batched writes: every call to a service that is not the gateway (the counter queries, the
    liquidation, one settlement call per record), two gateway calls per counter reply (one read of the
    stored identities, one write of the page's rows) and the four fixed reads (probe, business date,
    account list, settlement selection); the ODBC statements minus the per-row duplicate checks. When a
    batched variant is run, its SQL is its own: a second recording world runs both passes with that
    variant's settings, and its identity reads and blocks are replayed instead of the per-row
    statements; without one, the per-row statements stand in for them.

The host's peak RSS is its own (GNU time's %M, else the largest VmHWM read from /proc/<pid>/status
while it runs), not this script's.

    pass_bench.py BUILD_DIR OUT_JSON [--accounts N] [--flows M] [--variant NAME:K=V[,K=V]]...
                  [--scaling AxF,AxF]

A variant's K is an environment variable, or [Section]Key for the task's gtquery.ini.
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
import threading
import time

START = "第1次开始查询柜台数据"
END = "次查询柜台数据结束"
SHARES = 20
GNU_TIME = "/usr/bin/time"
NON_GATEWAY = ("svc_liqdat_qry", "svc_Elec_dx", "svc_SettleMgt")
GATEWAY = ("svc_select_sql", "EXECSQL", "EXECSQL2", "svc_super_query",
           "xvc_select_sql", "xEXECSQL", "xEXECSQL2", "xvc_super_query")
FIXED_GATEWAY_READS = 4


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


def apply_settings(folder, settings):
    """Adds [Section]Key=value settings to the task's gtquery.ini of the world."""
    if not settings:
        return
    path = os.path.join(folder, "gtquery.ini")
    text = open(path, encoding="latin-1").read() if os.path.exists(path) else ""
    for key, value in settings.items():
        section, name = key[1:].split("]", 1)
        head = f"[{section}]"
        line = f"{name}={value}"
        if head in text:
            text = text.replace(head, head + "\n" + line, 1)
        else:
            text = text.rstrip("\n") + f"\n{head}\n{line}\n"
    with open(path, "w", encoding="latin-1") as f:
        f.write(text)


# The world reads a settings file changed less than 2 s ago again on every call (two writes within the
# file system's timestamp granularity may keep its stamp); a deployed world's files are older than that.
SETTLE_S = 2.2


def settle(folder):
    """Waits until the world's files are older than the world's settle time, so that a timed pass does
    not pay for reading world.ini again on each call only because the world was just made."""
    newest = max(os.stat(os.path.join(folder, n)).st_ctime for n in os.listdir(folder))
    time.sleep(max(0.0, newest + SETTLE_S - time.time()))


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


def vm_hwm_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for l in f:
                if l.startswith("VmHWM:"):
                    return int(l.split()[1])
    except OSError:
        pass
    return 0


def run_pass(build, folder, env):
    """Runs the host for one pass; returns a dict: seconds, wall start/end, host's peak RSS (kB), CPU s."""
    host_cmd = [f"{build}/bin/gtquery-host", "--library", f"{build}/lib/libgtquery.so", "--home", folder,
                "--task-no", "1", "--connection-string", connection_string(folder), "--stop-after-passes", "1"]
    usage_file = os.path.join(folder, "host.time")
    gnu_time = os.access(GNU_TIME, os.X_OK)
    cmd = [GNU_TIME, "-f", "%M %U %S", "-o", usage_file] + host_cmd if gnu_time else host_cmd
    host = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.PIPE)
    peak = [0]
    done = threading.Event()

    def watch():   # without GNU time: the host's own high-water mark, read while it runs
        while not done.wait(0.05):
            peak[0] = max(peak[0], vm_hwm_kb(host.pid))
    watcher = None if gnu_time else threading.Thread(target=watch, daemon=True)
    if watcher:
        watcher.start()
    t0 = t1 = w0 = w1 = None
    log = open(os.path.join(folder, "host.out"), "ab")
    deadline = time.monotonic() + 3600
    for raw in host.stdout:
        now, wall = time.monotonic(), datetime.datetime.now()
        log.write(raw)
        line = raw.decode("utf-8", "replace")
        if t0 is None and START in line:
            t0, w0 = now, wall
        elif t0 is not None and t1 is None and END in line:
            t1, w1 = now, wall
            if watcher:
                peak[0] = max(peak[0], vm_hwm_kb(host.pid))
        if now > deadline:
            host.kill()
            break
    _, status, usage = os.wait4(host.pid, 0)
    done.set()
    host.returncode = os.waitstatus_to_exitcode(status)
    if t0 is None or t1 is None:
        raise RuntimeError(f"the pass did not run in {folder} (host status {host.returncode}; see host.out)")
    cpu = usage.ru_utime + usage.ru_stime
    if gnu_time:
        try:
            m, u, s = open(usage_file).read().split()[-3:]
            peak[0], cpu = int(m), float(u) + float(s)
        except (OSError, ValueError):
            pass
    return {"s": t1 - t0, "w0": w0, "w1": w1, "rss_kb": peak[0], "cpu_s": cpu}


def middleware_calls(folder, w0, w1):
    """The pass's calls by service from the world's log; also the server's own milliseconds per service
    (its log gives each request's time in whole ms) and the contexts opened (tpinit)."""
    pat = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[client \d+\] (\S+) (request.*?(\d+) ms)?")
    calls, server_ms, contexts = {}, {}, 0
    lo, hi = w0 - datetime.timedelta(milliseconds=5), w1 + datetime.timedelta(milliseconds=5)
    with open(os.path.join(folder, "tradesim.log"), encoding="utf-8", errors="replace") as f:
        for l in f:
            m = pat.match(l)
            if not m or not lo <= datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f") <= hi:
                continue
            if m.group(2) == "tpinit":
                contexts += 1
            elif m.group(3):
                calls[m.group(2)] = calls.get(m.group(2), 0) + 1
                server_ms[m.group(2)] = server_ms.get(m.group(2), 0) + int(m.group(4))
    middleware_calls.server_ms, middleware_calls.contexts = server_ms, contexts
    return calls


def table_rows(folder):
    return {t: int(subprocess.run(["sqlite3", os.path.join(folder, "trade.db"), f"select count(*) from {t}"],
                                  capture_output=True, text=True).stdout.strip() or 0)
            for t in ("TCOUNTEROPENFUNDENT", "TCOUNTEROPENFUNDDEAL", "TCOUNTERFUNDSHARE")}


class WorldWatch:
    """While a world serves: the largest write-ahead log seen (either database's, in bytes) and the
    server's peak RSS (kB), read every 50 ms."""

    def __init__(self, folder, pid):
        self.wal, self.rss_kb = 0, 0
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(folder, pid), daemon=True)
        self._thread.start()

    def _run(self, folder, pid):
        while True:
            for name in ("trade.db-wal", "counter.db-wal"):
                try:
                    self.wal = max(self.wal, os.path.getsize(os.path.join(folder, name)))
                except OSError:
                    pass
            self.rss_kb = max(self.rss_kb, vm_hwm_kb(pid))
            if self._done.wait(0.05):
                break

    def stop(self):
        self._done.set()
        self._thread.join()


def two_passes(build, folder, accounts, flows, env=None, settings=None, then=None):
    """A fresh world and its two passes; returns [pass 1, pass 2], each with its middleware calls and
    the world's largest write-ahead log and peak RSS so far. then(passes), when given, runs while the
    world still serves."""
    init_world(build, folder, accounts, flows)
    apply_settings(folder, settings)
    settle(folder)
    server = serve(build, folder)
    watch = WorldWatch(folder, server.pid)
    try:
        passes = []
        for _ in range(2):
            p = run_pass(build, folder, host_env(build, folder, env))
            p["calls"] = middleware_calls(folder, p.pop("w0"), p.pop("w1"))
            p["server_ms"], p["contexts"] = middleware_calls.server_ms, middleware_calls.contexts
            p["rows"] = table_rows(folder)
            p["world_wal_kb"], p["world_rss_kb"] = watch.wal // 1024, watch.rss_kb
            passes.append(p)
        if then:
            then(passes)
    finally:
        watch.stop()
        stop(server)
    return passes


def record_passes(build, work, accounts, flows, name="record", settings=None, exact=False):
    """A recording world: per pass, the database before it, its gateway trace and its ODBC record. With
    exact, the world has exactly `accounts` accounts (a second recording of a size already found)."""
    rec = os.path.join(work, name)
    if exact:
        init_world(build, rec, accounts, flows)
        note = ""
    else:
        accounts, note = init_world_near(build, rec, accounts, flows)
    apply_settings(rec, settings)
    with open(os.path.join(rec, "trade.ini"), "w") as f:
        f.write("[QueryGate]\nWriteSQL=1\nShowStatus=0\n")
    out = []
    server = serve(build, rec)
    try:
        for k in (1, 2):
            before = os.path.join(work, f"{name}-before-pass{k}.db")
            subprocess.run(["sqlite3", os.path.join(rec, "trade.db"), f".backup '{before}'"], check=True)
            record = os.path.join(work, f"{name}-odbc-statements-{k}.rec")
            run_pass(build, rec, host_env(build, rec, {
                "LD_PRELOAD": f"{build}/lib/libgtq_bench_sql_recorder.so", "GTQ_BENCH_SQL_RECORD": record}))
            logs = os.path.join(rec, "Logs")
            trace = os.path.join(work, f"{name}-gateway-trace-{k}.log")
            with open(trace, "wb") as t:
                for p in sorted(p for p in os.listdir(logs) if p.startswith("QueryGate_")):
                    t.write(open(os.path.join(logs, p), "rb").read())
                    os.remove(os.path.join(logs, p))
            out.append({"before": before, "trace": trace, "record": record})
    finally:
        stop(server)
    return accounts, note, out


def replay(build, timed_folder, recorded):
    """The floor tool on one recorded pass: its SQL replayed, the null call and select 1 measured."""
    return json.loads(subprocess.run(
        [f"{build}/bin/gtq_bench_pass_floor", "--db", recorded["before"], "--gateway-trace", recorded["trace"],
         "--odbc-record", recorded["record"], "--odbc", connection_string(timed_folder), "--samples", "300"],
        env=host_env(build, timed_folder), check=True, capture_output=True, text=True).stdout)


def floor_of(build, timed_folder, recorded, calls, batched=None):
    """Both floors of one pass: "rows" for the default statements (every call the pass made, every ODBC
    statement with the per-row checks), "pages" for batched writes (two gateway calls per counter page),
    whose SQL is the batched recording's own when there is one."""
    f = replay(build, timed_folder, recorded)
    pages = calls.get("svc_liqdat_qry", 0)
    f["calls_made"] = sum(calls.values())
    f["gateway_calls_made"] = sum(calls.get(s, 0) for s in GATEWAY)
    sql_s = f["gateway_sql_s"] + f["odbc_sql_s"]
    rtt, select1 = f["testnetwork_rtt_s"], f["select1_s"]
    rows = {"must_calls": f["calls_made"], "must_odbc": f["odbc_statements"]}
    rows["floor_s"] = sql_s + f["odbc_duplicate_checks_s"] + rows["must_calls"] * rtt + rows["must_odbc"] * select1
    src = replay(build, timed_folder, batched) if batched else f
    paged = {"must_calls": sum(calls.get(s, 0) for s in NON_GATEWAY) + 2 * pages + FIXED_GATEWAY_READS,
             "must_odbc": src["odbc_statements"] - src["odbc_duplicate_checks"],
             "sql": "batched" if batched else "per-row",
             "failed_statements": src.get("failed_statements", 0), "first_failure": src.get("first_failure", "")}
    paged.update({k: src[k] for k in ("gateway_statements", "gateway_sql_s", "odbc_sql_s")})
    paged["floor_s"] = (paged["gateway_sql_s"] + paged["odbc_sql_s"] + paged["must_calls"] * rtt +
                        paged["must_odbc"] * select1)
    f["rows"], f["pages"] = rows, paged
    # With a new context per gateway request each of those calls costs a null call on a context of its
    # own (tpinit, the call, tpterm); the other services' calls keep the public library's context.
    extra = f["testnetwork_new_context_s"] - rtt
    for kind, gateway_calls in (("rows", f["gateway_calls_made"]), ("pages", 2 * pages + FIXED_GATEWAY_READS)):
        f[kind + NEW_CONTEXT] = {**f[kind], "new_context_calls": gateway_calls,
                                 "floor_s": f[kind]["floor_s"] + gateway_calls * extra}
    return f


NEW_CONTEXT = "-new-context"


def floor_kind(env, settings):
    """The floor of the protocol a run speaks: its statements (per row, or per page with batched writes)
    and its contexts (a new one per gateway request unless the connection type is 1)."""
    kind = "pages" if str(settings.get("[Counter]BatchWrites", "0")).strip() == "1" else "rows"
    connection_type = (env or {}).get("TUXEDO_CONNECTION_TYPE", os.environ.get("TUXEDO_CONNECTION_TYPE", "2"))
    return kind if connection_type.strip() == "1" else kind + NEW_CONTEXT


def kept_context(kind):
    """The second passes keep the kept-context floors."""
    return kind.removesuffix(NEW_CONTEXT)


def stored_rows(p):
    return sum(p["rows"].values())


def main():
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    args = sys.argv

    def opt(name, default):
        return args[args.index(name) + 1] if name in args else default
    accounts, flows = int(opt("--accounts", 50)), int(opt("--flows", 200))
    variants = []
    for i, arg in enumerate(args):
        if i > 0 and args[i - 1] == "--variant":
            name, kvs = arg.split(":", 1)
            kv = dict(x.split("=", 1) for x in kvs.split(","))
            variants.append((name, {k: v for k, v in kv.items() if not k.startswith("[")},
                             {k: v for k, v in kv.items() if k.startswith("[")}))
    scaling = [tuple(int(x) for x in s.split("x")) for s in opt("--scaling", "").split(",") if s]
    work = tempfile.mkdtemp(prefix="gtq-bench-pass.")
    try:
        accounts, world_note, recorded = record_passes(build, work, accounts, flows)
        # The per-page floor replays what batched writes send: a recording with the first batched variant.
        batched_settings = next((st for _, e, st in variants if floor_kind(e, st).startswith("pages")), None)
        recorded_batched = (record_passes(build, work, accounts, flows, "record-batched", batched_settings,
                                          exact=True)[2] if batched_settings else [None, None])
        timed = os.path.join(work, "timed")
        floors = []
        passes = two_passes(build, timed, accounts, flows, then=lambda ps: floors.extend(
            floor_of(build, timed, recorded[k], ps[k]["calls"], recorded_batched[k]) for k in (0, 1)))
        kind = floor_kind({}, {})
        result = {"accounts": accounts, "flows": flows, "shares": SHARES, "world_note": world_note,
                  "passes": passes, "floors": floors,
                  "floor": kind, "floor2": kept_context(kind),
                  "ratio": floors[0][kind]["floor_s"] / passes[0]["s"],
                  "ratio2": floors[1][kept_context(kind)]["floor_s"] / passes[1]["s"],
                  "variants": {}, "sizes": []}
        for name, env, settings in variants:
            v = two_passes(build, os.path.join(work, "variant-" + name), accounts, flows, env, settings)
            kind = floor_kind(env, settings)
            result["variants"][name] = {"env": env, "settings": settings, "passes": v, "floor": kind,
                                        "floor2": kept_context(kind),
                                        "ratio": floors[0][kind]["floor_s"] / v[0]["s"],
                                        "ratio2": floors[1][kept_context(kind)]["floor_s"] / v[1]["s"]}
        # The sizes of the scaling, with the defaults and with the batched variant when there is one.
        runs = [("defaults", {}, {}, passes)]
        runs += [(n, e, st, result["variants"][n]["passes"]) for n, e, st in variants if n == "batched"]
        for run, env, settings, main_passes in runs:
            sizes = {(accounts, flows): main_passes}
            for a, fl in scaling:
                if (a, fl) not in sizes:
                    sizes[(a, fl)] = two_passes(build, os.path.join(work, f"size-{run}-{a}x{fl}"), a, fl, env, settings)
            for (a, fl), ps in sorted(sizes.items()):
                rows = stored_rows(ps[0])
                result["sizes"].append({"run": run, "accounts": a, "flows": fl, "pass1_s": ps[0]["s"],
                                        "pass2_s": ps[1]["s"], "rows": rows,
                                        "ms_per_row": ps[0]["s"] * 1000 / rows if rows else None,
                                        "rss_kb": max(p["rss_kb"] for p in ps),
                                        "world_wal_kb": max(p.get("world_wal_kb", 0) for p in ps),
                                        "world_rss_kb": max(p.get("world_rss_kb", 0) for p in ps)})
            if len(scaling) >= 2:
                def at(sz):
                    return next(x for x in result["sizes"] if x["run"] == run and (x["accounts"], x["flows"]) == sz)
                small, large = at(scaling[0]), at(scaling[1])
                result.setdefault("scalings", {})[run] = {"small": scaling[0], "large": scaling[1],
                                                          "ratio": small["ms_per_row"] / large["ms_per_row"]}
        if "defaults" in result.get("scalings", {}):
            result["scaling"] = result["scalings"]["defaults"]
        with open(out, "w") as o:
            json.dump(result, o, indent=1, ensure_ascii=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs the device-session benchmark: the Bridge and the Python reference client against
sorvendale-benchpeer, on loopback, in one run; prints each figure beside its floor or reference.

Exit code 1 when a client did not report every command exactly once (or did not finish), 0
otherwise: the figures themselves are never judged here.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, help="the CMake build directory")
    p.add_argument("--echo", type=int, default=1000, help="echo round trips for the floor")
    p.add_argument("--sequential", type=int, default=1000, help="commands one at a time")
    p.add_argument("--bursts", default="5000,50000", help="burst sizes, comma-separated")
    p.add_argument("--idle", type=int, default=0, metavar="SECONDS",
                   help="also measure a fresh Bridge idle for this long (60 is the usual figure)")
    p.add_argument("--no-reference", action="store_true", help="measure the Bridge alone")
    p.add_argument("--json", metavar="FILE", help="also write the raw results here")
    return p.parse_args()


class Run:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.sorvendale = os.path.join(args.build, "src", "sorvendale")
        self.peer_path = os.path.join(args.build, "src", "tools", "benchpeer", "sorvendale-benchpeer")
        self.env = dict(os.environ)
        for name in ("HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"):
            self.env.pop(name, None)
        self.env["SORVENDALE_CONFIG"] = os.path.join(work, "config.json")
        self.sessions = (["idle"] if args.idle > 0 else []) + ["bridge"]
        if not args.no_reference:
            self.sessions.append("reference")
        self.peer = None
        self.lines = []

    def start_peer(self):
        self.peer = subprocess.Popen(
            [self.peer_path, "--pid-dir", self.work, "--echo", str(self.args.echo),
             "--sequential", str(self.args.sequential), "--bursts", self.args.bursts,
             "--idle", str(self.args.idle), "--sessions", ",".join(self.sessions)],
            stdout=subprocess.PIPE, text=True)
        while True:
            line = self.next_line()
            if "listening" in line:
                self.env["SORVENDALE_SERVER"] = "http://127.0.0.1:%d" % line["listening"]
                return

    def next_line(self):
        text = self.peer.stdout.readline()
        if not text:
            raise SystemExit("bench: the peer ended early")
        line = json.loads(text)
        self.lines.append(line)
        return line

    def pair(self):
        subprocess.run([self.sorvendale, "pair", "k7q2-m9xd", "--driver", "dry-run", "--name", "bench"],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)

    def measure(self, label, command):
        log = open(os.path.join(self.work, label + ".log"), "w")
        client = subprocess.Popen(command, env=self.env, stdout=log, stderr=log)
        with open(os.path.join(self.work, label + ".pid.tmp"), "w") as f:
            f.write(str(client.pid))
        os.rename(os.path.join(self.work, label + ".pid.tmp"), os.path.join(self.work, label + ".pid"))
        try:
            while True:
                line = self.next_line()
                if line.get("session") == label:
                    return line
                if "error" in line:
                    raise SystemExit("bench: " + line["error"])
        finally:
            client.send_signal(signal.SIGINT)
            try:
                client.wait(timeout=10)
            except subprocess.TimeoutExpired:
                client.kill()
                client.wait()
            log.close()

    def run(self):
        self.start_peer()
        self.pair()
        results = {"echo": next(l["echo"] for l in self.lines if "echo" in l)}
        bridge = [self.sorvendale, "run"]
        for label in self.sessions:
            command = bridge if label != "reference" else ["/usr/bin/python3", os.path.join(HERE, "reference_client.py")]
            results[label] = self.measure(label, command)
        self.peer.wait(timeout=30)
        return results


def fmt(value, unit):
    if value is None:
        return "-"
    if unit == "us":
        return "%.0f µs" % value
    if unit == "/s":
        return "%.0f/s" % value
    if unit == "MiB":
        return "%.1f MiB" % (value / 1024.0)
    if unit == "ms":
        return "%.1f ms" % value
    return str(value)


def report(results, args):
    rows = []
    echo = results["echo"]
    bridge = results["bridge"]
    ref = results.get("reference")

    def row(name, value, unit, against, against_name):
        ratio = "%.2f×" % (value / against) if value is not None and against else "-"
        rows.append((name, fmt(value, unit), fmt(against, unit) + " " + against_name if against is not None else "-", ratio))

    rows.append(("WebSocket echo round trip (floor)", fmt(echo.get("median_us"), "us") + " median, " +
                 fmt(echo.get("p99_us"), "us") + " p99", "", ""))
    seq = bridge["sequential"]
    for kind in ("ack", "sent"):
        for q in ("median_us", "p99_us"):
            row("command → %s, %s (%d one at a time)" % (kind, q[:-3], seq["n"]),
                seq[kind].get(q), "us", echo.get(q), "echo")
    if ref:
        for q in ("median_us", "p99_us"):
            row("command → sent, %s: Bridge vs reference" % q[:-3], seq["sent"].get(q), "us",
                ref["sequential"]["sent"].get(q), "Python")
    ref_bursts = {b["n"]: b for b in ref["bursts"]} if ref else {}
    for b in bridge["bursts"]:
        r = ref_bursts.get(b["n"], {})
        row("burst of %d: commands sent per second" % b["n"], b["per_second"], "/s", r.get("per_second"), "Python")
        row("burst of %d: CPU per command" % b["n"], b.get("cpu_us_per_command"), "us",
            r.get("cpu_us_per_command"), "Python")
        row("burst of %d: peak RSS after it" % b["n"], b.get("hwm_kib"), "MiB", r.get("hwm_kib"), "Python")
        rows.append(("burst of %d: the peer busy (1 = its ceiling)" % b["n"], "%.2f" % b.get("peer_busy", 0),
                     "%.2f Python" % r["peer_busy"] if "peer_busy" in r else "-", ""))
    if "idle" in results:
        idle = results["idle"]["idle"]
        rows.append(("idle %d s: CPU" % idle["seconds"], fmt(idle["cpu_ms"], "ms"), "", ""))
        rows.append(("idle %d s: RSS" % idle["seconds"], fmt(idle["rss_kib"], "MiB"), "", ""))

    widths = [max(len(r[i]) for r in rows + [("figure", "Bridge", "floor / reference", "ratio")]) for i in range(4)]
    header = ("figure", "Bridge", "floor / reference", "ratio")
    for r in [header] + rows:
        print("  ".join(r[i].ljust(widths[i]) for i in range(4)).rstrip())

    ok = True
    for label in ("bridge", "reference"):
        if label not in results:
            continue
        phases = [results[label]["sequential"]] + results[label]["bursts"]
        for phase in phases:
            if not phase["exactly_once"]:
                ok = False
                print("%s, %d commands: not exactly once: %s" % (label, phase["n"], phase["problems"]))
    if ok:
        print("every command acknowledged and sent exactly once, by every client")
    return ok


def main():
    args = parse_args()
    with tempfile.TemporaryDirectory(prefix="sorvendale-bench-") as work:
        run = Run(args, work)
        try:
            results = run.run()
        finally:
            if run.peer and run.peer.poll() is None:
                run.peer.kill()
                run.peer.wait()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    sys.exit(0 if report(results, args) else 1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The real sorvendale.exe under Wine, with its peers running natively on loopback.

    end_to_end.py CASE --wine WINE --exe sorvendale.exe --host-program sorvendale
                  --devserver sorvendale-devserver --fake-tool fake_tool.exe
                  --trust-root trust_root.exe --work DIR

Each case is one test of its own. The Linux build's `sorvendale` is the reference for the texts
that both builds print alike; `sorvendale-devserver` stands in for the server. The Wine prefix
(WINEPREFIX, with its wineserver running) comes from the caller. DIR is emptied first and kept
afterwards for a look at what failed.
"""
import argparse
import http.client
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
import urllib.parse

TO = "+15551234567"
CODE = "K7Q2M9XD"
# Every wait is bounded generously: Wine starts slowly on a busy machine.
WAIT = 60


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_eq(got, expected, what):
    if got != expected:
        raise Failure(f"{what}:\n  expected {expected!r}\n  got      {got!r}")


def wait_until(what, probe, limit=WAIT):
    end = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.1)


def win_path(path):
    """The path as a Windows program of the prefix sees it, through Wine's Z: drive."""
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def without_wine_noise(err):
    """Standard error less the lines that Wine's own client code writes there under load."""
    return "".join(line for line in err.splitlines(keepends=True)
                   if not line.startswith("wine client error:"))


class Result:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __repr__(self):
        return f"exit {self.code}, out {self.out!r}, err {self.err!r}"


def expect(result, code, out, err, what):
    check_eq((result.code, result.out, result.err), (code, out, err), what)


class DevServer:
    """sorvendale-devserver on free loopback ports; its admin endpoints over plain HTTP."""

    def __init__(self, program, log, codes=(CODE,), tls=None):
        args = [program]
        for code in codes:
            args += ["--code", code]
        if tls:
            args += ["--tls-cert", tls[0], "--tls-key", tls[1]]
        self.log = log
        self.out = open(log, "wb")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.out,
                                        stderr=subprocess.STDOUT)
        first = wait_until("the devserver's first line", self._first_line)
        # devserver listening on URL admin ADMIN_URL
        _, _, _, self.url, _, admin = first.split()
        self.admin = urllib.parse.urlsplit(admin)

    def _first_line(self):
        check(self.process.poll() is None, "the devserver ended: " + self.text())
        text = self.text()
        return text.split("\n")[0] if "\n" in text else None

    def text(self):
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def request(self, method, path, body=None):
        conn = http.client.HTTPConnection(self.admin.hostname, self.admin.port, timeout=WAIT)
        try:
            headers = {"content-type": "application/json"} if body is not None else {}
            conn.request(method, path, json.dumps(body) if body is not None else None, headers)
            answer = conn.getresponse()
            data = answer.read()
            check(answer.status in (200, 201), f"{method} {path}: {answer.status} {data!r}")
            return json.loads(data)
        finally:
            conn.close()

    def devices(self):
        return self.request("GET", "/admin/devices")["devices"]

    def pairings(self):
        return self.request("GET", "/admin/pairings")["pairings"]

    def new_code(self):
        return self.request("POST", "/admin/codes")["code"]

    def frames_of(self, command_id):
        """What the device sent about one command, in order."""
        out = []
        for entry in self.request("GET", "/admin/frames")["frames"]:
            frame = entry.get("frame")
            if isinstance(frame, dict) and frame.get("id") == command_id:
                out.append(frame)
        return out

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()


class Case:
    def __init__(self, options):
        self.o = options
        self.work = os.path.realpath(options.work)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.config = os.path.join(self.work, "config.json")
        self.servers = []

    # --- programs

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
               and not k.startswith("SORVENDALE_")
               and k not in ("SSL_CERT_FILE", "SSL_CERT_DIR", "WINEPATH")}
        # Wine turns the command line and the environment into UTF-16 by the locale's charset.
        env["LANG"] = env["LC_ALL"] = "C.UTF-8"
        # Wine's own messages stay off the program's standard error.
        env.setdefault("WINEDEBUG", "-all")
        env["SORVENDALE_CONFIG"] = win_path(self.config)
        for k, v in (extra or {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def wine(self, args, extra=None, stdin=b"", exe=None):
        argv = [self.o.wine, exe or self.o.exe] + list(args)
        done = subprocess.run(argv, input=stdin, capture_output=True, env=self.env(extra),
                              cwd=self.work, timeout=WAIT)
        return Result(done.returncode, done.stdout.decode("utf-8", "replace"),
                      without_wine_noise(done.stderr.decode("utf-8", "replace")))

    def host(self, args, extra=None):
        """The Linux build of the same program, with the same settings."""
        env = self.env(extra)
        env["SORVENDALE_CONFIG"] = os.path.join(self.work, "host-config.json")
        done = subprocess.run([self.o.host_program] + list(args), stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, cwd=self.work, timeout=WAIT)
        return Result(done.returncode, done.stdout.decode("utf-8", "replace"),
                      done.stderr.decode("utf-8", "replace"))

    def devserver(self, **kwargs):
        server = DevServer(self.o.devserver, os.path.join(self.work, f"devserver{len(self.servers)}.log"),
                           **kwargs)
        self.servers.append(server)
        return server

    def fake_dir(self, name):
        """A directory holding the fake tool under the given file name."""
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        shutil.copy(self.o.fake_tool, os.path.join(bin_dir, name))
        return bin_dir

    def calls(self, bin_dir, name):
        try:
            with open(os.path.join(bin_dir, name + ".args"), "rb") as f:
                return f.read().decode("utf-8")
        except FileNotFoundError:
            return ""

    def write_config(self, driver, options=None):
        config = {
            "server": "http://127.0.0.1:9", "device_id": "dev-1", "account_id": "acct-1",
            "name": "desk",
            # The commands under test never decode the key.
            "private_key_pem": "-----BEGIN PRIVATE KEY-----\nnot decoded\n-----END PRIVATE KEY-----\n",
            "driver": driver, "driver_options": options or {},
        }
        with open(self.config, "w") as f:
            json.dump(config, f)

    def pair(self, server, code, driver, name="Wine desk", extra=None):
        env = {"SORVENDALE_SERVER": server.url}
        env.update(extra or {})
        return self.wine(["pair", code.lower()[:4] + "-" + code.lower()[4:], "--driver", driver,
                          "--name", name], env)

    def cleanup(self):
        for server in self.servers:
            server.stop()


def paired_text(name, device, driver, config):
    return (f"Paired as \"{name}\" ({device}) using the {driver} driver.\nConfig: {config}\n"
            "Next: run `sorvendale run`, or `sorvendale service install` to keep it running.\n")


def last_device(server):
    devices = server.devices()
    check(devices, "the devserver has no device")
    return devices[-1]


# --- cases


def case_version(c):
    reference = c.host(["version"])
    expect(reference, 0, "sorvendale 0.4.2\n", "", "the Linux build's version")
    for args in (["version"], ["--version"], ["-v", "extra", "args"]):
        expect(c.wine(args), 0, reference.out, "", " ".join(args))


def case_help(c):
    # The usage always shows the built-in server, whatever SORVENDALE_SERVER says.
    extra = {"SORVENDALE_SERVER": "http://127.0.0.1:9"}
    reference = c.host(["help"], extra)
    check_eq(reference.code, 0, "the Linux build's help")
    check_eq(reference.out.count("\n"), 26, "lines of the usage text")
    for args in (["help"], ["-h"], ["--help", "pair"]):
        expect(c.wine(args, extra), 0, reference.out, "", " ".join(args))
    # Without arguments and without a console of its own: the usage on standard error.
    expect(c.wine([], extra), 2, "", reference.out, "no arguments")


def case_errors(c):
    """Errors of the command line: one line on standard error, as the Linux build prints it."""
    table = [
        ["Pair"], [""], ["--background"], ["tab\tword"], ["_installer"], ["_installer", "PATH-ADD"],
        ["pair"], ["pair", "k7q2-m9xd", "--name"], ["run", "extra"], ["run", "--background"],
        ["test-send", "+15551234567"], ["service"], ["service", "start"], ["run"], ["test-send", "a", "b"],
    ]
    for args in table:
        reference = c.host(args)
        check_eq(reference.code, 1, f"the Linux build's exit code for {args!r}")
        expect(c.wine(args), 1, reference.out, reference.err, repr(args))


def case_connect(c):
    got = c.wine(["connect", "ignored"], {"SORVENDALE_SERVER": "http://127.0.0.1:9///"})
    server = "http://127.0.0.1:9"
    expect(got, 0, "Every AI app connects to the same address:\n\n"
           f"  {server}/mcp\n\n"
           "Add it in the app as a custom connector (a remote MCP server); the app asks you to sign in\n"
           "to Sorvendale once. There is nothing to set up on this computer besides pairing it.\n\n"
           "The Sorvendale server keeps the texts the app sends, queues them while this computer or your\n"
           "phone is offline (for up to 24 hours) and sends them to this Bridge, which delivers them.\n"
           f"Approvals: {server}/app/approvals\n", "", "connect")


DRY_RUN_READY = "  \u2713 dry-run         ready\n"
KDECONNECT_READY = "  \u2713 kdeconnect      ready\n"
NOT_MACOS = "  \u2717 macos-messages  not supported on this operating system\n"


def case_doctor(c):
    not_paired = ("Pairing:  not paired \u2014 this computer is not paired yet: run "
                  "`sorvendale pair <code>` first\n")
    not_found = ("  \u2717 kdeconnect      kdeconnect-cli not found: install KDE Connect and pair your "
                 "Android phone with it\n")
    # The Unix install paths are looked at too, and reach this machine's files through Z:.
    if not any(os.path.exists(p) for p in ("/usr/bin/kdeconnect-cli", "/usr/local/bin/kdeconnect-cli")):
        expect(c.wine(["doctor"]), 0, not_paired + DRY_RUN_READY + not_found + NOT_MACOS, "", "not paired")

    bin_dir = c.fake_dir("kdeconnect-cli.exe")
    c.write_config("dry-run", {"device": "from-config"})
    got = c.wine(["doctor", "ignored"], {"WINEPATH": win_path(bin_dir)})
    expect(got, 0, "Pairing:  dev-1 on http://127.0.0.1:9 (driver dry-run)\n"
           f"Config:   {win_path(c.config)}\n" + DRY_RUN_READY + KDECONNECT_READY + NOT_MACOS, "",
           "paired, kdeconnect-cli on PATH")
    # Only the configured driver gets the options: kdeconnect looked for a device.
    check_eq(c.calls(bin_dir, "kdeconnect-cli.exe"), "[--list-available][--id-only]\n", "kdeconnect-cli calls")


def case_test_send(c):
    c.write_config("dry-run")
    body = 'hi "there"\tok'
    prompt = f'Send "hi \\"there\\"\\tok" to {TO} via dry-run? Type yes to confirm: '
    sent = f'[dry-run] would send to {TO}: "hi \\"there\\"\\tok"\n'
    table = [
        (b"yes\n", 0, sent), (b"  yes please\r\n", 0, sent), (b"yes", 0, sent),
        (b"Yes\n", 1, "error: cancelled\n"), (b"y\n", 1, "error: cancelled\n"),
        (b"\n", 1, "error: cancelled\n"), (b"", 1, "error: cancelled\n"),
    ]
    for answer, code, err in table:
        expect(c.wine(["test-send", TO, body], stdin=answer), code, prompt, err, f"answer {answer!r}")
    got = c.wine(["test-send", "5551234567", "hi"], stdin=b"yes\n")
    check(got.code == 1 and got.out == "" and got.err.startswith("error: "), f"a bad recipient: {got}")


def case_kdeconnect(c):
    """Pairing with the KDE Connect driver, its check, and a send that asks first."""
    server = c.devserver()
    bin_dir = c.fake_dir("kdeconnect-cli.exe")
    path = {"WINEPATH": win_path(bin_dir)}
    got = c.pair(server, CODE, "kdeconnect", extra=path)
    device = last_device(server)["device_id"]
    expect(got, 0, paired_text("Wine desk", device, "kdeconnect", win_path(c.config)), "", "pair")

    got = c.wine(["doctor"], path)
    expect(got, 0, f"Pairing:  {device} on {server.url} (driver kdeconnect)\n"
           f"Config:   {win_path(c.config)}\n" + DRY_RUN_READY + KDECONNECT_READY + NOT_MACOS, "", "doctor")

    body = 'Zażółć "gęślą" jaźń \\ C:\\dir\\ \u2713\nsecond line'
    got = c.wine(["test-send", TO, body], path, stdin=b"yes\n")
    quoted = json.dumps(body, ensure_ascii=False)
    expect(got, 0, f"Send {quoted} to {TO} via kdeconnect? Type yes to confirm: ", "", "test-send")
    check_eq(c.calls(bin_dir, "kdeconnect-cli.exe"),
             "[--list-available][--id-only]\n" * 2 +
             f"[--device=phone-7][--send-sms={body}][--destination={TO}]\n", "kdeconnect-cli calls")


def strip_console(text):
    """What a Wine console on a terminal printed, as plain lines: it draws a blank as a move of the
    cursor, which becomes a blank again; every other control sequence goes."""
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r", "", text)


class ConsoleRun:
    """`sorvendale run` on a console: under `script`, so Wine gives it one of a pseudo-terminal,
    and Ctrl-C typed on that terminal reaches it as a console Ctrl-C."""

    def __init__(self, c, extra):
        self.log_path = os.path.join(c.work, "console.log")
        self.log = open(self.log_path, "wb")
        # A wide terminal, so that no log line wraps.
        command = f"stty cols 500 rows 50; exec {shlex.quote(c.o.wine)} {shlex.quote(c.o.exe)} run"
        self.process = subprocess.Popen(["script", "-qec", command, "/dev/null"], stdin=subprocess.PIPE,
                                        stdout=self.log, stderr=subprocess.STDOUT, env=c.env(extra),
                                        cwd=c.work)

    def text(self):
        with open(self.log_path, "rb") as f:
            return strip_console(f.read().decode("utf-8", "replace"))

    def ctrl_c(self):
        self.process.stdin.write(b"\x03")
        self.process.stdin.flush()
        try:
            return self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("run did not end after Ctrl-C; it printed: " + self.text())

    def stop(self):
        # After a failure: Ctrl-C first, so that no Bridge lives on in the prefix.
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"\x03")
                self.process.stdin.flush()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.log.close()


def deliver_one_text(c, driver, extra, body):
    server = c.devserver()
    got = c.pair(server, CODE, driver, extra=extra)
    check_eq(got.code, 0, f"pair: {got}")
    run = ConsoleRun(c, extra)
    try:
        wait_until("the session to be ready", lambda: last_device(server)["ready"])
        server.request("POST", "/admin/send", {"to": TO, "body": body, "id": "wine-1"})
        frames = wait_until("ack, sending and sent",
                            lambda: (lambda f: f if len(f) >= 3 else None)(
                                [f for f in server.frames_of("wine-1") if f.get("type") != "command"]))
        check_eq(frames, [{"type": "ack", "id": "wine-1"},
                          {"type": "status", "id": "wine-1", "status": "sending"},
                          {"type": "status", "id": "wine-1", "status": "sent"}], "frames from the Bridge")
        wait_until("the console to show the connection", lambda: "connected to " + server.url in run.text())
        check_eq(run.ctrl_c(), 0, "exit code after Ctrl-C; it printed: " + run.text())
        return run.text()
    finally:
        run.stop()


def case_run_dry_run(c):
    text = deliver_one_text(c, "dry-run", {}, "hello from Wine")
    check(f'[dry-run] would send to {TO}: "hello from Wine"' in text, "no dry-run line: " + text)


def case_run_kdeconnect(c):
    bin_dir = c.fake_dir("kdeconnect-cli.exe")
    body = "über Wine \u2713"
    deliver_one_text(c, "kdeconnect", {"WINEPATH": win_path(bin_dir)}, body)
    calls = c.calls(bin_dir, "kdeconnect-cli.exe").splitlines()
    check(calls, "kdeconnect-cli never ran")
    check_eq(calls[-1], f"[--device=phone-7][--send-sms={body}][--destination={TO}]", "the send")
    check_eq(set(calls[:-1]), {"[--list-available][--id-only]"}, "the calls before the send")


def case_pair(c):
    server = c.devserver()
    got = c.pair(server, CODE, "dry-run", name='Wine "desk" \u2713')
    device = last_device(server)
    expect(got, 0, paired_text('Wine \\"desk\\" \u2713', device["device_id"], "dry-run", win_path(c.config)), "",
           "pair")
    check_eq((device["name"], device["platform"]), ('Wine "desk" \u2713', "windows"), "the device")
    pairing = server.pairings()[0]
    check_eq(pairing["user_agent"], "sorvendale-bridge/0.4.2", "user agent")
    request = json.loads(pairing["body"])
    check_eq((request["code"], request["platform"]), (CODE, "windows"), "pairing request")
    with open(c.config) as f:
        config = json.load(f)
    check_eq((config["server"], config["device_id"], config["driver"]),
             (server.url, device["device_id"], "dry-run"), "config.json")

    # The code is used now; the server's refusal is the error, as on Linux.
    again = c.pair(server, CODE, "dry-run")
    reference = c.host(["pair", CODE, "--driver", "dry-run"], {"SORVENDALE_SERVER": server.url})
    check_eq(reference.code, 1, f"the Linux build pairing again: {reference}")
    expect(again, 1, "", reference.err, "pairing with a used code")


def reg_query_run(c):
    done = subprocess.run([c.o.wine, "reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run",
                           "/v", "Sorvendale Bridge"], stdin=subprocess.DEVNULL, capture_output=True,
                          env=c.env(), timeout=WAIT)
    if done.returncode != 0:
        return None
    match = re.search(r"Sorvendale Bridge\s+REG_SZ\s+(.*?)\r?\n", done.stdout.decode("utf-8", "replace"))
    check(match, f"reg query printed {done.stdout!r}")
    return match.group(1)


def case_service(c):
    """Start at sign-in on the prefix's registry. Beside the program: a stand-in tray app, and a
    stand-in schtasks.exe, which the program finds there first (started by the program, Wine's
    own never lets the command end in this prefix)."""
    app = os.path.join(c.work, "app")
    os.makedirs(app)
    exe = os.path.join(app, "sorvendale.exe")
    shutil.copy(c.o.exe, exe)
    for name in ("SorvendaleBridge.exe", "schtasks.exe"):
        shutil.copy(c.o.fake_tool, os.path.join(app, name))
    tray = win_path(os.path.join(app, "SorvendaleBridge.exe"))
    delete_task = "[/Delete][/F][/TN][Sorvendale Bridge]\n"

    expect(c.wine(["service", "uninstall"], exe=exe), 0, "", "", "uninstall before install")
    check_eq(reg_query_run(c), None, "the Run value before install")
    expect(c.wine(["service", "install"], exe=exe), 0,
           "Installed and started: the tray app, started now and at every sign-in\n", "", "install")
    check_eq(reg_query_run(c), f'"{tray}" --background', "the Run value")
    started = wait_until("the tray app to start", lambda: c.calls(app, "SorvendaleBridge.exe"))
    check_eq(started, "[--background]\n", "the tray app's arguments")

    expect(c.wine(["service", "uninstall"], exe=exe), 0, "", "", "uninstall")
    check_eq(reg_query_run(c), None, "the Run value after uninstall")
    expect(c.wine(["service", "uninstall"], exe=exe), 0, "", "", "uninstall again")
    check_eq(c.calls(app, "schtasks.exe"), delete_task * 4, "schtasks calls")


class TestPki:
    """A CA made for this test and a certificate for 127.0.0.1 issued by it."""

    def __init__(self, work):
        self.dir = os.path.join(work, "pki")
        os.makedirs(self.dir)
        self.ca, ca_key = self.path("ca.pem"), self.path("ca.key")
        self.cert, self.key = self.path("server.pem"), self.path("server.key")
        self.ca_der = self.path("ca.der")
        self.openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", ca_key, "-out", self.ca, "-days", "2", "-subj", "/CN=Sorvendale Wine test CA",
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign")
        with open(self.path("server.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        self.openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", self.key, "-out", self.path("server.csr"), "-subj", "/CN=127.0.0.1")
        self.openssl("x509", "-req", "-in", self.path("server.csr"), "-CA", self.ca, "-CAkey", ca_key,
                     "-CAcreateserial", "-days", "2", "-extfile", self.path("server.ext"), "-out", self.cert)
        self.openssl("x509", "-in", self.ca, "-outform", "der", "-out", self.ca_der)
        # A directory in the hashed form that SSL_CERT_DIR names.
        self.hashed = self.path("hashed")
        os.makedirs(self.hashed)
        name = self.openssl("x509", "-in", self.ca, "-noout", "-subject_hash").strip()
        shutil.copy(self.ca, os.path.join(self.hashed, name + ".0"))

    def path(self, name):
        return os.path.join(self.dir, name)

    @staticmethod
    def openssl(*args):
        done = subprocess.run(["openssl"] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=WAIT)
        check(done.returncode == 0, f"openssl {args[0]}: {done.stderr!r}")
        return done.stdout.decode()


def tls_rows(c, server, rows):
    """Pairs over TLS once per row, each with a fresh code; (label, environment, trusted)."""
    untrusted = None
    for label, extra, trusted in rows:
        code = server.new_code()
        got = c.pair(server, code, "dry-run", extra=extra)
        if trusted:
            check_eq(got.code, 0, f"{label}: {got}")
            check_eq(last_device(server)["platform"], "windows", f"{label}: platform")
        else:
            if untrusted is None:
                # The same refusal as the Linux build's, which trusts no test CA either.
                untrusted = c.host(["pair", code, "--driver", "dry-run"], {"SORVENDALE_SERVER": server.url})
                check("certificate verify failed" in untrusted.err, f"the Linux build: {untrusted}")
            expect(got, 1, "", untrusted.err, label)


def case_tls_files(c):
    pki = TestPki(c.work)
    server = c.devserver(tls=(pki.cert, pki.key))
    check(server.url.startswith("https://127.0.0.1:"), server.url)
    tls_rows(c, server, [
        ("no trust", {}, False),
        ("SSL_CERT_FILE", {"SSL_CERT_FILE": win_path(pki.ca)}, True),
        ("SSL_CERT_DIR", {"SSL_CERT_DIR": win_path(pki.hashed)}, True),
    ])


def case_tls_root_store(c):
    pki = TestPki(c.work)
    server = c.devserver(tls=(pki.cert, pki.key))

    def trust(action):
        done = subprocess.run([c.o.wine, c.o.trust_root, action, win_path(pki.ca_der)],
                              stdin=subprocess.DEVNULL, capture_output=True, env=c.env(), timeout=WAIT)
        check(done.returncode == 0, f"trust_root {action}: {done.stderr!r}")

    tls_rows(c, server, [("before the import", {}, False)])
    trust("add")
    try:
        tls_rows(c, server, [("in the ROOT store", {}, True)])
    finally:
        trust("remove")
    tls_rows(c, server, [("removed from the ROOT store", {}, False)])


CASES = {
    "version": case_version,
    "help": case_help,
    "errors": case_errors,
    "connect": case_connect,
    "doctor": case_doctor,
    "test-send": case_test_send,
    "pair": case_pair,
    "kdeconnect": case_kdeconnect,
    "run-dry-run": case_run_dry_run,
    "run-kdeconnect": case_run_kdeconnect,
    "service": case_service,
    "tls-files": case_tls_files,
    "tls-root-store": case_tls_root_store,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    for flag in ("--wine", "--exe", "--host-program", "--devserver", "--fake-tool", "--trust-root", "--work"):
        parser.add_argument(flag, required=True)
    options = parser.parse_args()
    if not os.environ.get("WINEPREFIX"):
        print("end_to_end.py: WINEPREFIX is not set; it runs in a prefix made for the tests", file=sys.stderr)
        return 2
    case = Case(options)
    try:
        CASES[options.case](case)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        for server in case.servers:
            print(f"--- {server.log}\n{server.text()}", file=sys.stderr)
        return 1
    finally:
        case.cleanup()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Runs scripts/run.sh as a user would, against the program of this build
tree (VANTOREL_RUN_BUILD), with a folder and a cluster port of its own: the
demo instance starts, the cluster gets its databases, Ctrl-C ends it cleanly,
no password shows on a command line or in a file others can read, and a
second run reuses the cluster and keeps what the user edited."""
import http.client
import os
import pathlib
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support" / "python"))
from demo_run import (DemoPassword, DemoRun, FreePort, MissingPeer, NewVarFolder, SkipOrFail,  # noqa: E402
                      StopCluster, kRoot, kStartLimit)

# The core database, then the main and archive databases of the instance
# `demo` (service name vantorel_demo), as PostgreSQL folds their names.
kDatabases = ("vantorelcore", "vantorel_demo", "vantorel_demo_archive")
# The start-up's line of the loaded stores, with their count.
kStoresLoaded = r"(?m)\(1000011\) Success [^\n]* \((\d+)\)$"


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        missing = MissingPeer() or (None if shutil.which("curl") else "no curl")
        if missing:
            SkipOrFail(self, missing)
        self.var = NewVarFolder()
        self.port = FreePort()
        self.http_port = FreePort()
        self.runs = []
        self.addCleanup(self.CleanUp)

    def CleanUp(self):
        for run in self.runs:
            run.Kill()
        StopCluster(self.var)
        shutil.rmtree(self.var, ignore_errors=True)

    def Start(self, name):
        run = DemoRun(self.var, self.port, self.http_port, self.var.parent / f"{self.var.name}.{name}.out")
        self.runs.append(run)
        self.addCleanup(os.remove, run.output)
        return run

    def Psql(self, sql, database="postgres"):
        """Answers the rows of SQL run in DATABASE as the cluster's superuser (password in a 0600 file)."""
        password = (self.var / "pg.password").read_text().strip()
        with tempfile.NamedTemporaryFile("w", prefix="vantorel-run-pgpass.") as passfile:
            passfile.write(f"*:*:*:vantorel_admin:{password}\n")
            passfile.flush()
            result = subprocess.run(["psql", "-X", "-A", "-t", "-h", "127.0.0.1", "-p", str(self.port), "-U",
                                     "vantorel_admin", "-d", database, "-c", sql], capture_output=True, text=True,
                                    env=dict(os.environ, PGPASSFILE=passfile.name), timeout=30)
        if result.returncode != 0:
            return None
        return result.stdout.split()

    def WaitForStart(self, run, databases):
        """Waits until the program logged its start and the cluster holds DATABASES."""
        deadline = time.monotonic() + kStartLimit
        present = None
        while time.monotonic() < deadline:
            if run.process.poll() is not None:
                self.fail(f"run.sh ended with {run.process.returncode}:\n{run.Text()}")
            if re.search(r"\b1000001\b", run.Text()) and (self.var / "pg.password").exists():
                present = self.Psql("SELECT datname FROM pg_database")
                if present is not None and set(databases) <= set(present):
                    return
            time.sleep(0.5)
        self.fail(f"no start within {kStartLimit} s (databases {present}):\n{run.Text()}")

    def StopAndCheck(self, run):
        server = run.ServerPid()
        self.assertIsNotNone(server, run.Text())
        command_line = pathlib.Path(f"/proc/{server}/cmdline").read_bytes().split(b"\0")
        for secret in self.Secrets():
            self.assertFalse(any(secret.encode() in word for word in command_line), command_line)
        # The program blanks a -p value once it has read it, but the value
        # stood on the command line until then.
        self.assertNotIn(b"-p", command_line)
        self.assertEqual(run.Interrupt(), 0, run.Text())
        self.assertRegex(run.Text(), r"\b1000002\b")

    def Fetch(self, method, path, headers=None, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=30)
        try:
            connection.request(method, path, body=body, headers=dict(headers or {}))
            answer = connection.getresponse()
            return answer.status, answer, answer.read()
        finally:
            connection.close()

    def CheckDemoPage(self):
        """The demo URL answers the login page of data/www/ to a caller who
        has not logged in, and the home page to the demo user once logged in
        with the password in demo.curl; HTML, on loopback only."""
        # The first run prepares the databases before it adds the demo user;
        # 503 while the instance still prepares them.
        deadline = time.monotonic() + kStartLimit
        status, answer, body = None, None, b""
        while time.monotonic() < deadline:
            if (self.var / "demo.curl").exists():
                try:
                    status, answer, body = self.Fetch("GET", "/")
                except OSError:
                    status = None
                if status not in (None, 503):
                    break
            time.sleep(0.5)
        self.assertEqual(status, 403, body)
        self.assertTrue(answer.getheader("content-type", "").startswith("text/html"))
        self.assertIn(b'name="username"', body)
        self.assertNotIn(b"<!--ERROR-->", body)
        self.assertEqual(stat.S_IMODE((self.var / "demo.curl").stat().st_mode), 0o600)
        cookies = self.LogIn()
        status, answer, body = self.Fetch("GET", "/", {"Cookie": cookies})
        self.assertEqual(status, 200, body)
        self.assertTrue(answer.getheader("content-type", "").startswith("text/html"))
        self.assertEqual(body, (kRoot / "data" / "www" / "index.htm").read_bytes())
        # Listening on 127.0.0.1 alone: another loopback address finds nobody.
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", self.http_port), timeout=10).close()

    def LogIn(self):
        """Logs the demo user in with the login form; answers the session's cookies."""
        password = DemoPassword(self.var)
        self.assertIsNotNone(password)
        status, answer, body = self.Fetch("POST", "/login/form", {"Content-Type": "application/x-www-form-urlencoded"},
                                          urllib.parse.urlencode({"username": "demo", "password": password}))
        self.assertEqual(status, 303, body)
        return "; ".join(value.split(";", 1)[0] for name, value in answer.getheaders() if name.lower() == "set-cookie")

    def RunReadmeCommand(self):
        """Runs the README's curl command that reads the demo invoice, as
        written but for the site's port, from a folder whose var/ is the
        run's; answers its output."""
        readme = (kRoot / "README.md").read_text()
        commands = re.findall(r"(?m)^    (curl -K var/demo\.curl .*/solve)$", readme)
        self.assertEqual(len(commands), 1, "the README shows one curl command")
        command = commands[0].replace("http://127.0.0.1:8080/", f"http://127.0.0.1:{self.http_port}/")
        with tempfile.TemporaryDirectory(prefix="vantorel-run-readme.") as folder:
            os.symlink(self.var, pathlib.Path(folder) / "var")
            result = subprocess.run(["bash", "-c", command], cwd=folder, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def CheckReadmeInvoice(self):
        """The README command logs in as the demo user and reads the invoice
        the first run saved."""
        reply = self.RunReadmeCommand()
        self.assertTrue(reply.startswith('<response session="ok"'), reply)
        # The login element names the request's session.
        self.assertRegex(reply, r'^<response [^>]*><login type="ok" session="[0-9a-f]{16}" lang="[^"]*" auth=""/>'
                                r'<document-set>')
        # Attribute order is the XML writer's own.
        self.assertRegex(reply, r'<invoice [^>]*\bdkey="1"')
        for part in ("<total>1210.00</total>", "<note>The demo invoice</note>",
                     "<description>Consulting</description>"):
            self.assertIn(part, reply)

    def WaitForLog(self, run, pattern):
        """Waits until the run's log holds PATTERN."""
        deadline = time.monotonic() + kStartLimit
        while not re.search(pattern, run.Text()) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertRegex(run.Text(), pattern)

    def WaitForSite(self, run):
        """Waits until the site listens (1011009: it awaits connections)."""
        self.WaitForLog(run, r"\b1011009\b")

    def CurlStatus(self, path, cookies):
        """The status curl gets for PATH of the demo site with COOKIES."""
        result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", f"Cookie: {cookies}",
                                 f"http://127.0.0.1:{self.http_port}{path}"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return int(result.stdout)

    def Secrets(self):
        odbc = (self.var / "odbc" / "odbc.ini").read_text()
        passwords = re.findall(r"(?mi)^\s*password\s*=\s*(\S+)", odbc)
        self.assertTrue(passwords, odbc)
        return passwords + [(self.var / "pg.password").read_text().strip()]

    def ReadSettings(self):
        settings = {}
        for line in (self.var / "instance" / "demo.cfg").read_text().splitlines():
            line = line.split("#", 1)[0].strip()
            if "=" in line:
                key, value = line.split("=", 1)
                settings[key.strip()] = value.strip()
        return settings

    def test_demo_starts_stops_and_keeps_the_user_s_settings(self):
        first = self.Start("first")
        self.WaitForStart(first, kDatabases)

        # The login of the data source may create databases and roles, and is
        # no superuser; the files that hold passwords are the owner's alone.
        login = re.search(r"(?mi)^\s*username\s*=\s*(\S+)", (self.var / "odbc" / "odbc.ini").read_text()).group(1)
        self.assertEqual(self.Psql(f"SELECT rolsuper, rolcreatedb, rolcreaterole FROM pg_roles "
                                   f"WHERE rolname = '{login}'"), ["f|t|t"])
        for path in ("odbc/odbc.ini", "instance/demo.cfg", "pg.password"):
            self.assertEqual(stat.S_IMODE((self.var / path).stat().st_mode), 0o600, path)
        cluster = self.Psql("SELECT system_identifier FROM pg_control_system()")
        settings = self.ReadSettings()
        self.assertNotIn("db_password", settings)
        self.assertEqual(settings["daddir"], f"{kRoot}/data/definitions/")
        self.assertTrue(list(pathlib.Path(settings["daddir"]).glob("*.xrl")))
        for key in ("port", "sport"):
            self.assertGreaterEqual(int(settings[key]), 1024, key)
        self.assertEqual(settings["port"], str(self.http_port))
        self.assertEqual(settings["ips"], "127.0.0.1")
        # The site listens there.
        self.WaitForSite(first)
        self.CheckDemoPage()
        self.CheckReadmeInvoice()
        curl_settings = (self.var / "demo.curl").read_bytes()
        self.assertEqual(settings["certsource"].lower(), "none")
        # One store, the "Default" one, outside the web root, with its first
        # counter folders: each start of the program (the first run starts it
        # twice, once to add the demo user) says it loaded one store.
        self.assertEqual(re.findall(kStoresLoaded, first.Text()), ["1", "1"])
        self.assertTrue(settings["filesroot"].endswith("/instance/files/"), settings["filesroot"])
        self.assertTrue((self.var / "instance" / "files" / "000000000" / "000000000").is_dir())
        # A healthy start warns of nothing; 1000101 only says that the
        # machine has no syslog.
        complaints = [line for line in first.Text().splitlines()
                      if re.search(r"\((?!1000101\))\d+\) (Warning|Error)\b", line)]
        self.assertEqual(complaints, [])
        # The user moves the store into the web root (a root the server made
        # itself when filesroot was not set): the next start loads it there.
        # The same layout outside it stays a page of the site.
        stored = self.var / "instance" / "www" / "stored"
        for folder in (stored, self.var / "instance" / "www" / "public"):
            (folder / "000000000" / "000000000").mkdir(parents=True)
            (folder / "000000000" / "000000000" / "000000000").write_text(folder.name)
        self.assertEqual(self.Psql(f"UPDATE tblstores SET path = '{stored}/' WHERE sid = 0", "vantorel_demo"),
                         ["UPDATE", "1"])
        self.StopAndCheck(first)

        self.assertIsNone(self.Psql("SELECT 1"), "the cluster outlived the script")
        odbc_before = (self.var / "odbc" / "odbc.ini").read_bytes()
        settings_file = self.var / "instance" / "demo.cfg"
        edited = (settings_file.read_text().replace(f"port={self.http_port}", f"port={FreePort()}") +
                  "# kept by the user\n")
        settings_file.write_text(edited)

        second = self.Start("second")
        self.WaitForStart(second, kDatabases)
        self.assertNotIn("new cluster", second.Text())
        # The program says it started before its instance has loaded the
        # stores.
        self.WaitForLog(second, kStoresLoaded)
        self.assertEqual(re.findall(kStoresLoaded, second.Text()), ["1"])
        self.assertEqual(self.Psql("SELECT system_identifier FROM pg_control_system()"), cluster)
        # A file of the store inside the web root is never served as a page
        # of the site, not even to a logged-in user; the site's own files are.
        self.WaitForSite(second)
        # The demo user and its invoice stay as the first run saved them.
        self.assertNotIn("the demo user and an invoice are saved", second.Text())
        self.assertEqual((self.var / "demo.curl").read_bytes(), curl_settings)
        self.assertEqual(stat.S_IMODE((self.var / "demo.curl").stat().st_mode), 0o600)
        self.CheckReadmeInvoice()
        cookies = self.LogIn()
        self.assertEqual(self.CurlStatus("/public/000000000/000000000/000000000", cookies), 200)
        self.assertEqual(self.CurlStatus("/stored/000000000/000000000/000000000", cookies), 403)
        self.StopAndCheck(second)
        self.assertEqual(settings_file.read_text(), edited)
        self.assertEqual((self.var / "odbc" / "odbc.ini").read_bytes(), odbc_before)


if __name__ == "__main__":
    unittest.main()

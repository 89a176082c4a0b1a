#!/usr/bin/python3
"""Runs scripts/run.sh as a user would, against the program of this build
tree (VANTOREL_RUN_BUILD), with a folder and a cluster port of its own: the
demo instance starts, the cluster gets its databases, Ctrl-C ends it cleanly,
no password shows on a command line or in a file others can read, and a
second run reuses the cluster and keeps what the user edited."""
import os
import pathlib
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

kRoot = pathlib.Path(__file__).resolve().parents[2]
kRunScript = kRoot / "scripts" / "run.sh"
kStartLimit = 180  # seconds from the script's start to a running instance
kStopLimit = 60
# The core database, then the main and archive databases of the instance
# `demo` (service name vantorel_demo), as PostgreSQL folds their names.
kDatabases = ("vantorelcore", "vantorel_demo", "vantorel_demo_archive")


def MissingPeer():
    """What the run needs from the machine and lacks, or None."""
    if not any(pathlib.Path("/usr/lib/postgresql").glob("*/bin/pg_ctl")):
        return "no PostgreSQL server binaries"
    if not list(pathlib.Path("/usr/lib").glob("*/odbc/psqlodbcw.so")):
        return "no psqlODBC driver"
    if shutil.which("psql") is None:
        return "no psql"
    build = os.environ.get("VANTOREL_RUN_BUILD", "")
    if not build or not os.access(os.path.join(build, "src", "main", "vantorel"), os.X_OK):
        return "VANTOREL_RUN_BUILD names no tree holding src/main/vantorel"
    return None


def FreePort():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def Children(pid):
    try:
        text = pathlib.Path(f"/proc/{pid}/task/{pid}/children").read_text()
    except OSError:
        return []
    return [int(child) for child in text.split()]


class DemoRun:
    """One run of scripts/run.sh in its own process group, its output in a file."""

    def __init__(self, var, port, http_port, output):
        self.output = output
        environment = dict(os.environ, VANTOREL_VAR=str(var), VANTOREL_PG_PORT=str(port),
                           VANTOREL_HTTP_PORT=str(http_port))
        with open(output, "wb") as sink:
            self.process = subprocess.Popen(["bash", str(kRunScript)], env=environment, stdout=sink,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            start_new_session=True)

    def Text(self):
        return pathlib.Path(self.output).read_text(errors="replace")

    def ServerPid(self):
        """The program the script started (its direct child running vantorel)."""
        for child in Children(self.process.pid):
            try:
                if os.readlink(f"/proc/{child}/exe").endswith("/vantorel"):
                    return child
            except OSError:
                continue
        return None

    def Interrupt(self):
        """Ctrl-C in the script's terminal: SIGINT to its whole process group."""
        os.killpg(self.process.pid, signal.SIGINT)
        try:
            return self.process.wait(timeout=kStopLimit)
        except subprocess.TimeoutExpired:
            return None

    def Kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        missing = MissingPeer()
        if missing:
            if os.environ.get("CI") == "true":
                self.fail(missing)
            self.skipTest(missing)
        self.var = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-run."))
        # As root the cluster runs as the postgres user, which must reach it.
        self.var.chmod(0o755)
        self.port = FreePort()
        self.http_port = FreePort()
        self.runs = []
        self.addCleanup(self.CleanUp)

    def CleanUp(self):
        for run in self.runs:
            run.Kill()
        data = self.var / "pg" / "data"
        if (data / "postmaster.pid").exists():
            subprocess.run(["bash", "-c", f'source "{kRoot}/scripts/lib/postgres.sh" && pg_stop_cluster "$1" immediate',
                            "stop", str(self.var / "pg")], capture_output=True)
        shutil.rmtree(self.var, ignore_errors=True)

    def Start(self, name):
        run = DemoRun(self.var, self.port, self.http_port, self.var.parent / f"{self.var.name}.{name}.out")
        self.runs.append(run)
        self.addCleanup(os.remove, run.output)
        return run

    def Psql(self, sql):
        """Answers the rows of SQL run as the cluster's superuser (password in a 0600 file)."""
        password = (self.var / "pg.password").read_text().strip()
        with tempfile.NamedTemporaryFile("w", prefix="vantorel-run-pgpass.") as passfile:
            passfile.write(f"*:*:*:vantorel_admin:{password}\n")
            passfile.flush()
            result = subprocess.run(["psql", "-X", "-A", "-t", "-h", "127.0.0.1", "-p", str(self.port), "-U",
                                     "vantorel_admin", "-d", "postgres", "-c", sql], capture_output=True, text=True,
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
        # The site listens there (1011009: it awaits connections).
        deadline = time.monotonic() + kStartLimit
        while not re.search(r"\b1011009\b", first.Text()) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertRegex(first.Text(), r"\b1011009\b")
        socket.create_connection(("127.0.0.1", self.http_port), timeout=10).close()
        self.assertEqual(settings["certsource"].lower(), "none")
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
        self.assertEqual(self.Psql("SELECT system_identifier FROM pg_control_system()"), cluster)
        self.StopAndCheck(second)
        self.assertEqual(settings_file.read_text(), edited)
        self.assertEqual((self.var / "odbc" / "odbc.ini").read_bytes(), odbc_before)


if __name__ == "__main__":
    unittest.main()

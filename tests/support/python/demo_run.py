"""scripts/run.sh as a user runs it, against the program of a build tree
(VANTOREL_RUN_BUILD), with a folder and ports of its own: what the tests
that need a real instance on a real cluster share."""
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

kRoot = pathlib.Path(__file__).resolve().parents[3]
kRunScript = kRoot / "scripts" / "run.sh"
kStartLimit = 180  # seconds from the script's start to a running instance
kStopLimit = 60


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


def SkipOrFail(test_case, missing):
    """With CI=true a missing peer fails the test; elsewhere it skips it."""
    if os.environ.get("CI") == "true":
        test_case.fail(missing)
    test_case.skipTest(missing)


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


def NewVarFolder():
    var = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-run."))
    # As root the cluster runs as the postgres user, which must reach it.
    var.chmod(0o755)
    return var


def StopCluster(var):
    if (var / "pg" / "data" / "postmaster.pid").exists():
        subprocess.run(["bash", "-c", f'source "{kRoot}/scripts/lib/postgres.sh" && pg_stop_cluster "$1" immediate',
                        "stop", str(var / "pg")], capture_output=True)


def DemoPassword(var):
    """The demo user's password from curl's settings that the first run
    writes (user = "demo:<password>"), or None while there are none."""
    try:
        text = (var / "demo.curl").read_text()
    except FileNotFoundError:
        return None
    found = re.search(r'(?m)^user = "demo:([^"]+)"$', text)
    return found.group(1) if found else None


def EndDemo(demo, var, output):
    """Stops DEMO (a DemoRun or None) and the cluster of VAR, and removes VAR and the output file."""
    if demo is not None:
        demo.Interrupt()
        demo.Kill()
    if var is not None:
        StopCluster(var)
        shutil.rmtree(var, ignore_errors=True)
        if output.exists():
            output.unlink()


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

    def WaitForLog(self, pattern, limit=kStartLimit):
        """Waits until the output matches PATTERN; False when the run ended or the time ran out."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if re.search(pattern, self.Text()):
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.2)
        return False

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

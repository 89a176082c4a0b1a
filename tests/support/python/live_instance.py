"""A real instance on a cluster of its own, with users and client
registrations written with SQL before it serves: the set-up the live tests
of logins and OAuth share. The first start installs the databases; what is
written then is loaded by the second."""
import hashlib
import http.client
import os
import shutil
import subprocess

from demo_run import DemoRun, FreePort, NewVarFolder, StopCluster, kRoot


def PasswordDigest(password):
    """The stored form of a password: SHA-512 (the default digest) of its
    UTF-16LE units, as upper-case hexadecimal digits."""
    return hashlib.sha512(password.encode("utf-16-le")).hexdigest().upper()


def UserRows(users):
    """An INSERT of rt_users rows from (key, login name, password, role,
    display name) tuples; the display name must hold no quote."""
    rows = ", ".join(f"({key}, '{name}', '{PasswordDigest(password)}', {role}, '{display}', '{name}@example.org', "
                     "'', 'N', '', false, false)" for key, name, password, role, display in users)
    return ("INSERT INTO rt_users (pdk, userid, password, role, displayname, email, mobile, sms_auth, impersonate_as, "
            "xc_del, xc_arch) VALUES " + rows)


class LiveInstance:
    """Start() makes the cluster and the instance; Stop() removes both."""

    def __init__(self, cfg_lines=(), files=None):
        self.cfg_lines = list(cfg_lines)
        self.files = dict(files or {})
        self.demo = None
        self.var = None
        self.output = None
        # What the runs before the last one wrote: each run starts its
        # output anew.
        self.earlier_output = ""

    def Start(self, statements):
        self.var = NewVarFolder()
        self.port = FreePort()
        self.http_port = FreePort()
        self.output = self.var.parent / f"{self.var.name}.out"
        self.www = self.var / "instance" / "www"
        self.www.mkdir(parents=True)
        for name, content in self.files.items():
            (self.www / name).parent.mkdir(parents=True, exist_ok=True)
            (self.www / name).write_bytes(content if isinstance(content, bytes) else content.encode())
        cfg = self.var / "instance" / "demo.cfg"
        cfg.write_text("\n".join([
            "dsn=vantorel", f"daddir={kRoot}/data/definitions/", f"port={self.http_port}", "ips=127.0.0.1", "sport=0",
            "certsource=none", "hostname=*", f"webroot={self.www}/", *self.cfg_lines
        ]) + "\n")
        cfg.chmod(0o600)
        self._Run()
        for statement in statements:
            self.Sql(statement)
        self.demo.Interrupt()
        self.demo.Kill()
        # The installation writes its own defaults into the file (guests
        # allowed among them): the test's settings win over them.
        self.SetCfg(self.cfg_lines)
        self._Run()

    def SetCfg(self, lines):
        """Writes "key=value" LINES into the instance's file, each in place of the key's line; takes effect at
        the next start."""
        cfg = self.var / "instance" / "demo.cfg"
        wanted = {line.split("=", 1)[0].strip().lower(): line for line in lines}
        kept = [line for line in cfg.read_text().splitlines() if line.split("=", 1)[0].strip().lower() not in wanted]
        cfg.write_text("\n".join(kept + list(wanted.values())) + "\n")

    def Restart(self):
        """Stops the instance and starts it again on the same cluster and
        ports, with what SetCfg wrote since."""
        self.Stop()
        if self.output.exists():
            self.earlier_output += self.output.read_text(errors="replace") + "\n"
        self._Run()

    def _Run(self):
        self.demo = DemoRun(self.var, self.port, self.http_port, self.output)
        # 1000097: the database works; 1011009: the site listens.
        if not self.demo.WaitForLog(r"\b1000097\b") or not self.demo.WaitForLog(r"\b1011009\b"):
            text = self.demo.Text()
            self.demo.Kill()
            raise AssertionError(f"the instance did not start:\n{text}")

    def Sql(self, statement):
        # The password travels in the environment, never on a command line.
        environment = dict(os.environ, PGPASSWORD=(self.var / "pg.password").read_text().strip())
        result = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", str(self.port),
                                 "-U", "vantorel_admin", "-d", "vantorel_demo", "-c", statement],
                                env=environment, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"{statement}\n{result.stderr}")

    def Query(self, statement):
        """The first column of the first row STATEMENT answers, as psql prints it; empty for no row."""
        environment = dict(os.environ, PGPASSWORD=(self.var / "pg.password").read_text().strip())
        result = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                                 str(self.port), "-U", "vantorel_admin", "-d", "vantorel_demo", "-c", statement],
                                env=environment, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"{statement}\n{result.stderr}")
        return result.stdout.split("\n", 1)[0].strip()

    def Url(self, path):
        return f"http://127.0.0.1:{self.http_port}{path}"

    def Fetch(self, method, path, headers=None, body=None):
        """Status, headers (a list of name/value pairs, names in lower case)
        and body of one request on a connection of its own."""
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=30)
        try:
            connection.request(method, path, body=body, headers=dict(headers or {}))
            answer = connection.getresponse()
            return answer.status, [(name.lower(), value) for name, value in answer.getheaders()], answer.read()
        finally:
            connection.close()

    def LogText(self):
        """Everything the run wrote: the script's output and the instance's log files."""
        texts = [self.earlier_output]
        if self.output and self.output.exists():
            texts.append(self.output.read_text(errors="replace"))
        if self.var is not None:
            for path in self.var.rglob("*.log"):
                if "pg" not in path.relative_to(self.var).parts[:1]:
                    texts.append(path.read_text(errors="replace"))
        return "\n".join(texts)

    def Stop(self):
        """Stops the instance; the log stays readable until Remove()."""
        if self.demo is not None:
            self.demo.Interrupt()
            self.demo.Kill()
            self.demo = None

    def Remove(self):
        self.Stop()
        if self.var is not None:
            StopCluster(self.var)
            shutil.rmtree(self.var, ignore_errors=True)
            if self.output.exists():
                self.output.unlink()
            self.var = None


def Header(headers, name):
    """The first value of header NAME, or None."""
    return next((value for key, value in headers if key == name), None)


def SetCookies(headers):
    """Cookie name -> the whole Set-Cookie value."""
    return {value.split("=", 1)[0]: value for key, value in headers if key == "set-cookie"}


class PeerNamespace:
    """A network namespace joined to this host by a veth pair on
    198.18.0.0/30: the host is 198.18.0.1, the namespace 198.18.0.2, so that
    a request comes from another host than loopback. Needs root."""

    kHost = "198.18.0.1"

    def __init__(self):
        tag = f"vt{os.getpid() % 100000}"
        self.name = f"{tag}ns"
        self.outer = f"{tag}a"
        self.inner = f"{tag}b"
        self.made = False

    def Create(self):
        """None when the namespace is up, else what failed."""
        if shutil.which("ip") is None:
            return "no ip command"
        steps = [
            ["ip", "netns", "add", self.name],
            ["ip", "link", "add", self.outer, "type", "veth", "peer", "name", self.inner],
            ["ip", "link", "set", self.inner, "netns", self.name],
            ["ip", "addr", "add", f"{self.kHost}/30", "dev", self.outer],
            ["ip", "link", "set", self.outer, "up"],
            ["ip", "netns", "exec", self.name, "ip", "addr", "add", "198.18.0.2/30", "dev", self.inner],
            ["ip", "netns", "exec", self.name, "ip", "link", "set", self.inner, "up"],
            ["ip", "netns", "exec", self.name, "ip", "link", "set", "lo", "up"],
        ]
        for step in steps:
            result = subprocess.run(step, capture_output=True, text=True, timeout=30)
            if result.returncode != 0:
                self.Remove()
                return f"{' '.join(step)}: {result.stderr.strip()}"
            self.made = True
        return None

    def Run(self, command, timeout=30, text=True):
        return subprocess.run(["ip", "netns", "exec", self.name, *command], capture_output=True, text=text,
                              timeout=timeout)

    def Remove(self):
        if not self.made:
            return
        # Removing one end of the pair removes the other.
        subprocess.run(["ip", "link", "del", self.outer], capture_output=True)
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)
        self.made = False

#!/usr/bin/python3
"""The files a real instance serves, on a cluster of its own (started by
scripts/run.sh against the program of the build tree in VANTOREL_RUN_BUILD),
asked with curl and raw sockets: types, conditions, ranges, downloads,
compression, directories, virtual directories, symbolic links and paths
that try to leave the web root. With wrk and nginx on the machine, the same
files are also served by nginx from the same folder and both are measured
on the same processors."""
import gzip
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import DemoRun, EndDemo, FreePort, MissingPeer, NewVarFolder, SkipOrFail, kRoot  # noqa: E402

kCompressionMinSize = 200
kCompressionMaxSize = 200000
kSentinel = b"the sentinel outside every root\n"
kNonAscii = "P\u0159\u00edloha 1.pdf"


def Bytes(length, seed):
    line = f"{seed}: a line of text that compresses well enough. ".encode()
    return (line * (length // len(line) + 1))[:length]


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def Header(self, name):
        return self.headers.get(name.lower())


def ParseAnswer(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    match = re.match(r"HTTP/1\.[01] (\d{3})", lines[0])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return Answer(int(match.group(1)) if match else 0, headers, body)


def Exchange(port, request, limit=5.0):
    """Sends REQUEST on a fresh connection and reads until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as connection:
        connection.sendall(request)
        received = b""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                piece = connection.recv(65536)
            except socket.timeout:
                break
            if not piece:
                break
            received += piece
        return received


class ServedSiteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = None
        cls.var = None
        missing = MissingPeer()
        if missing:
            return
        cls.var = NewVarFolder()
        cls.port = FreePort()
        cls.http_port = FreePort()
        instance = cls.var / "instance"
        cls.root = instance / "www"
        cls.virtual = cls.var / "virtual"
        cls.WriteFiles()
        (instance / "demo.cfg").write_text(
            "dsn=vantorel\n"
            f"daddir={kRoot}/data/definitions/\n"
            f"port={cls.http_port}\nips=127.0.0.1\nsport=0\ncertsource=none\nhostname=*\n"
            f"webroot={cls.root}/\nhomepage=index.htm\nallowguest=true\nkeepalive_timeout=5\n"
            f"compression=8\ncompression_min_size={kCompressionMinSize}\n"
            f"compression_max_size={kCompressionMaxSize}\n")
        (instance / "demo.cfg").chmod(0o600)
        (instance / "demo.vdd").write_text(
            "<virtual-dirs>\n"
            f" <virtual-dir><mapped-to value='/Shared/'/><path value='{cls.virtual}/'/>"
            "<download value='true'/></virtual-dir>\n"
            "</virtual-dirs>\n")
        cls.output = cls.var.parent / f"{cls.var.name}.out"
        cls.demo = DemoRun(cls.var, cls.port, cls.http_port, cls.output)
        # 1000097: the database works; 1011009: the site listens.
        if not cls.demo.WaitForLog(r"\b1000097\b") or not cls.demo.WaitForLog(r"\b1011009\b"):
            cls.demo.Kill()
            raise AssertionError(f"the instance did not start:\n{cls.demo.Text()}")
        # The virtual directories are read on the main loop's next idle pass.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and ParseAnswer(
                Exchange(cls.http_port, b"GET /shared/v.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        ).status != 200:
            time.sleep(0.5)

    @classmethod
    def WriteFiles(cls):
        root, virtual = cls.root, cls.virtual
        (root / "files").mkdir(parents=True)
        (root / "docs").mkdir()
        (root / "sub").mkdir()
        (root / "x.vnp").mkdir()
        # The instance's one user (role 1) runs every loopback request (the
        # instant login): a role folder is chosen by that user's roles.
        (root / "roles" / "R0000001").mkdir(parents=True)
        virtual.mkdir()
        cls.files = {
            "index.htm": b"<html>home</html>\n",
            "a.txt": Bytes(1024, "a"),
            "page.htm": b"<html>page</html>\n",
            "data.json": b'{"a": 1}\n',
            "unknown.zzz": b"unknown\n",
            "min.txt": Bytes(kCompressionMinSize, "min"),
            "over.txt": Bytes(kCompressionMinSize + 1, "over"),
            "cached.txt": Bytes(kCompressionMaxSize - 1, "cached"),
            "streamed.bin": Bytes(kCompressionMaxSize, "streamed"),
            "big.bin": Bytes(400000, "big"),
            "hundred.txt": Bytes(102400, "hundred"),
            "docs/index.htm": b"<html>docs home</html>\n",
            "sub/index.htm": b"<html>sub home</html>\n",
            "x.vnp/y.vnp": b"plain file under a folder that looks like a page\n",
            "page.vnp": b'<!--# print("ran ", 6 * 7); -->\n',
            "roles/R0000001/role.htm": b"<html>role 1</html>\n",
            kNonAscii: b"%PDF-1.4 attachment\n",
        }
        for name, data in cls.files.items():
            (root / name).write_bytes(data)
        (virtual / "v.txt").write_bytes(b"from the virtual directory\n")
        (cls.var / "secret.txt").write_bytes(kSentinel)
        (root / "inside.txt").symlink_to("a.txt")
        (root / "outside.txt").symlink_to(cls.var / "secret.txt")

    @classmethod
    def tearDownClass(cls):
        EndDemo(cls.demo, cls.var, cls.output)

    def setUp(self):
        missing = MissingPeer()
        if missing:
            SkipOrFail(self, missing)

    def Psql(self, database, query):
        """The rows QUERY answers in DATABASE of the instance's cluster, one text per row."""
        # The password travels in the environment, never on a command line.
        environment = dict(os.environ, PGPASSWORD=(self.var / "pg.password").read_text().strip())
        result = subprocess.run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                                 str(self.port), "-U", "vantorel_admin", "-d", database, "-c", query],
                                env=environment, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def Curl(self, target, *options):
        """Answer of curl for TARGET (a path as sent, with --path-as-is)."""
        with tempfile.TemporaryDirectory() as folder:
            head, body = pathlib.Path(folder, "head"), pathlib.Path(folder, "body")
            result = subprocess.run(["curl", "-s", "-g", "--path-as-is", "-D", str(head), "-o", str(body), *options,
                                     f"http://127.0.0.1:{self.http_port}{target}"], capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            answer = ParseAnswer(head.read_bytes())
            answer.body = body.read_bytes() if body.exists() else b""
            return answer

    def test_the_vdd_entries_were_copied_into_the_databases(self):
        # The started instance saved the file's one entry as a document in
        # both databases, noted as the import's; the entry serves all along.
        entry = ["v|shared|shared|%s|true|shared|v" % self.virtual]
        row = ("SELECT sstprp_type || '|' || gnrl_dsplbl || '|' || sstprp_mppt || '|' || sstprp_path || '|' || "
               "sstprp_dwnld::text || '|' || gnrl_rttp || '|' || gnrl_itmtp FROM rt_xishd")
        databases = self.Psql("postgres", "SELECT datname FROM pg_database WHERE datname LIKE 'vantorel_demo%' "
                                          "ORDER BY datname")
        self.assertEqual(databases, ["vantorel_demo", "vantorel_demo_archive"])
        for database in databases:
            self.assertEqual(self.Psql(database, row), entry, database)
        self.assertEqual(self.Psql("vantorel_demo_archive", "SELECT label FROM ht_xishd"),
                         ["Imported virtual directories and security zones"])
        self.assertEqual(self.Curl("/shared/v.txt").status, 200)

    def test_files_types_conditions_and_ranges(self):
        a = self.files["a.txt"]
        modified = self.Curl("/a.txt").Header("last-modified")
        self.assertIsNotNone(modified)
        cases = [
            # name, target, curl options, status, content type, body
            ("text", "/a.txt", [], 200, "text/plain", a),
            ("html", "/page.htm", [], 200, "text/html", self.files["page.htm"]),
            ("json", "/data.json", [], 200, "application/json", self.files["data.json"]),
            ("unknown extension", "/unknown.zzz", [], 200, "*/*", self.files["unknown.zzz"]),
            ("not modified", "/a.txt", ["-H", f"If-Modified-Since: {modified}"], 304, None, b""),
            ("modified", "/a.txt", ["-H", "If-Modified-Since: Thu, 01 Jan 2004 00:00:00 GMT"], 200, "text/plain", a),
            ("precondition", "/a.txt", ["-H", "If-Unmodified-Since: Thu, 01 Jan 2004 00:00:00 GMT"], 412, None, b""),
            ("one range", "/a.txt", ["-r", "10-109"], 206, "text/plain", a[10:110]),
            ("if-range holds", "/a.txt", ["-r", "0-9", "-H", f"If-Range: {modified}"], 206, "text/plain", a[:10]),
            ("if-range stale", "/a.txt", ["-r", "0-9", "-H", "If-Range: Thu, 01 Jan 2004 00:00:00 GMT"], 200,
             "text/plain", a),
            ("streamed range", "/big.bin", ["-r", "1000-350000"], 206, None, self.files["big.bin"][1000:350001]),
            ("missing", "/nothing.txt", [], 404, "text/html", None),
            ("non-ascii name", "/" + urllib.parse.quote(kNonAscii), [], 200, "application/pdf", self.files[kNonAscii]),
            ("plain file below x.vnp", "/x.vnp/y.vnp", [], 200, None, self.files["x.vnp/y.vnp"]),
            ("script page, run and never sent as source", "/page.vnp", [], 200, None, b"ran 42\n"),
            ("link inside the root", "/inside.txt", [], 200, "text/plain", a),
            ("link out of the root", "/outside.txt", [], 404, None, None),
            ("role folder", "/roles/[1]/role.htm", [], 200, "text/html", self.files["roles/R0000001/role.htm"]),
            ("virtual directory", "/shared/v.txt", ["-G", "-d", "play=true"], 200, "text/plain",
             b"from the virtual directory\n"),
        ]
        for name, target, options, status, content_type, body in cases:
            with self.subTest(name):
                answer = self.Curl(target, *options)
                self.assertEqual(answer.status, status, answer.headers)
                if content_type is not None:
                    self.assertEqual((answer.Header("content-type") or "").split(";")[0], content_type)
                if body is not None:
                    self.assertEqual(answer.body, body)
                self.assertIsNone(answer.Header("content-encoding"))

    def test_two_ranges_arrive_as_multipart_with_their_announced_length(self):
        a = self.files["a.txt"]
        answer = self.Curl("/a.txt", "-r", "0-9,100-119")
        self.assertEqual(answer.status, 206)
        self.assertTrue(answer.Header("content-type").startswith("multipart/byteranges; boundary="))
        self.assertEqual(int(answer.Header("content-length")), len(answer.body))
        self.assertIn(b"Content-Range: bytes 0-9/1024\r\nContent-Type: text/plain\r\n\r\n" + a[:10] + b"\r\n",
                      answer.body)
        self.assertIn(b"Content-Range: bytes 100-119/1024\r\nContent-Type: text/plain\r\n\r\n" + a[100:120] + b"\r\n",
                      answer.body)

    def test_head_answers_carry_no_body(self):
        for name, extra in (("cached file", ""), ("gzip accepted", "Accept-Encoding: gzip\r\n")):
            with self.subTest(name):
                raw = Exchange(self.http_port,
                               f"HEAD /a.txt HTTP/1.1\r\nHost: a\r\n{extra}Connection: close\r\n\r\n".encode())
                answer = ParseAnswer(raw)
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.Header("content-length"), "1024")
                self.assertIsNotNone(answer.Header("last-modified"))
                self.assertIsNone(answer.Header("content-encoding"))
                self.assertEqual(answer.body, b"")

    def test_directories(self):
        cases = [
            ("directory without its slash", "/docs", 308, "/docs/", None),
            ("directory with its slash", "/docs/", 200, None, self.files["docs/index.htm"]),
            ("the site's root", "/", 200, None, self.files["index.htm"]),
            ("virtual directory without its slash", "/shared", 308, "/shared/", None),
        ]
        for name, target, status, location, body in cases:
            with self.subTest(name):
                answer = self.Curl(target)
                self.assertEqual(answer.status, status, answer.headers)
                if location is not None:
                    self.assertTrue(answer.Header("location").endswith(location), answer.headers)
                if body is not None:
                    self.assertEqual(answer.body, body)
                    self.assertIn("no-store", answer.Header("cache-control") or "")

    def test_downloads(self):
        quoted = urllib.parse.quote(kNonAscii)
        cases = [
            ("download asked", "/a.txt?download=true", 'attachment; filename="a.txt"'),
            ("play cancels the download", "/a.txt?download=true&play=true", None),
            ("non-ascii name", f"/{quoted}?download=true", f"filename*=UTF-8''{quoted}"),
            ("download directory", "/shared/v.txt", 'attachment; filename="v.txt"'),
            ("play cancels the directory's download", "/shared/v.txt?play=true", None),
        ]
        for name, target, disposition in cases:
            with self.subTest(name):
                answer = self.Curl(target)
                self.assertEqual(answer.status, 200)
                if disposition is None:
                    self.assertIsNone(answer.Header("content-disposition"))
                else:
                    self.assertIn(disposition, answer.Header("content-disposition") or "")

    def test_compression(self):
        cases = [
            # name, file, options, coding or None
            ("exactly the minimum", "min.txt", ["-H", "Accept-Encoding: gzip;q=1"], None),
            ("one byte more, gzip", "over.txt", ["-H", "Accept-Encoding: gzip;q=1"], "gzip"),
            ("deflate", "a.txt", ["-H", "Accept-Encoding: deflate"], "deflate"),
            ("cached below the largest size", "cached.txt", ["-H", "Accept-Encoding: gzip;q=1"], "gzip"),
            ("streamed at the largest size", "streamed.bin", ["-H", "Accept-Encoding: gzip;q=1"], None),
            ("range", "a.txt", ["-r", "0-499", "-H", "Accept-Encoding: gzip;q=1"], None),
        ]
        for name, file_name, options, coding in cases:
            with self.subTest(name):
                answer = self.Curl("/" + file_name, *options)
                self.assertIn(answer.status, (200, 206))
                self.assertEqual(answer.Header("content-encoding"), coding)
                data = self.files[file_name]
                if coding == "gzip":
                    self.assertEqual(gzip.decompress(answer.body), data)
                elif coding == "deflate":
                    self.assertEqual(zlib.decompress(answer.body), data)
                elif "-r" not in options:
                    self.assertEqual(answer.body, data)
        modified = self.Curl("/a.txt").Header("last-modified")
        answer = self.Curl("/a.txt", "-H", "Accept-Encoding: gzip;q=1", "-H", f"If-Modified-Since: {modified}")
        self.assertEqual(answer.status, 304)
        self.assertIsNone(answer.Header("content-encoding"))

    def test_paths_that_try_to_leave_their_root(self):
        targets = [
            "/../secret.txt", "/./../secret.txt", "/..\\secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt",
            "/..%2fsecret.txt", "/..%5csecret.txt", "/%c0%ae%c0%ae/secret.txt", "//..//secret.txt",
            "/docs/../../secret.txt", "/a.txt%00/../../secret.txt", "/shared/../../secret.txt",
            "/shared/..%2f..%2fsecret.txt", "/shared/%2e%2e/%2e%2e/secret.txt", "/roles/[1]/../../../secret.txt",
        ]
        for target in targets:
            with self.subTest(target):
                answer = self.Curl(target)
                self.assertNotIn(kSentinel, answer.body)
                raw = Exchange(self.http_port, f"GET {target} HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n".encode())
                self.assertNotIn(kSentinel, raw)
                self.assertIn(ParseAnswer(raw).status, (400, 403, 404))

    def test_pipelined_requests_share_one_connection(self):
        request = b"GET /a.txt HTTP/1.1\r\nHost: a\r\n\r\n" * 15 + b"GET /a.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
        raw = Exchange(self.http_port, request)
        self.assertEqual(raw.count(b"HTTP/1.1 200 OK\r\n"), 16)
        self.assertEqual(raw.count(self.files["a.txt"]), 16)

    def test_wrk_against_nginx(self):
        """Requests per second of both servers on the same processors; the
        ratio is held to only for a build without sanitizers."""
        if shutil.which("wrk") is None or not pathlib.Path("/usr/sbin/nginx").exists():
            SkipOrFail(self, "wrk or nginx is missing")
        cpus = sorted(os.sched_getaffinity(0))[:2]
        cpu_list = ",".join(str(cpu) for cpu in cpus)
        nginx_port = FreePort()
        folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-nginx."))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        (folder / "nginx.conf").write_text(
            f"worker_processes {len(cpus)};\npid {folder}/nginx.pid;\nerror_log {folder}/error.log;\n"
            "daemon off;\nevents { worker_connections 1024; }\n"
            "http {\n include /etc/nginx/mime.types;\n access_log off;\n keepalive_requests 1000000;\n"
            f" server {{ listen 127.0.0.1:{nginx_port}; root {self.root}; }}\n"
            f" client_body_temp_path {folder}/body; proxy_temp_path {folder}/proxy;\n"
            f" fastcgi_temp_path {folder}/fastcgi; uwsgi_temp_path {folder}/uwsgi; scgi_temp_path {folder}/scgi;\n"
            "}\n")
        nginx = subprocess.Popen(["taskset", "-c", cpu_list, "/usr/sbin/nginx", "-c", str(folder / "nginx.conf"),
                                  "-p", str(folder)], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.addCleanup(nginx.wait)
        self.addCleanup(nginx.terminate)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", nginx_port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        server = self.demo.ServerPid()
        subprocess.run(["taskset", "-a", "-p", "-c", cpu_list, str(server)], check=True, capture_output=True)
        modified = self.Curl("/a.txt").Header("last-modified")

        def Rate(port, path, headers=()):
            command = ["wrk", "-t", "2", "-c", "16", "-d", "3s", "--latency"]
            for header in headers:
                command += ["-H", header]
            result = subprocess.run(command + [f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True,
                                    timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertNotIn("Socket errors", result.stdout, result.stdout)
            return float(re.search(r"Requests/sec:\s*([\d.]+)", result.stdout).group(1))

        sanitized = re.search(r"(?m)^VANTOREL_SANITIZE:\w+=\S", pathlib.Path(
            os.environ["VANTOREL_RUN_BUILD"], "CMakeCache.txt").read_text()) is not None
        figures = []
        for name, path, headers in (("1 KB file", "/a.txt", ()), ("404", "/nothing.txt", ()),
                                    ("304", "/a.txt", (f"If-Modified-Since: {modified}",))):
            # Interleaved, the best of two each: a burst of other work on the
            # machine then hits both.
            ours = theirs = 0.0
            for _ in range(2):
                ours = max(ours, Rate(self.http_port, path, headers))
                theirs = max(theirs, Rate(nginx_port, path, headers))
            figures.append(f"{name}: {ours:.0f}/s against nginx {theirs:.0f}/s ({ours / theirs:.2f})")
            if not sanitized:
                self.assertGreaterEqual(ours / theirs, 1.0, figures[-1])
        cpu_before = sum(int(value) for value in pathlib.Path(f"/proc/{server}/stat").read_text().split()[13:15])
        requests = Rate(self.http_port, "/hundred.txt", ("Accept-Encoding: gzip;q=1",)) * 3
        cpu_after = sum(int(value) for value in pathlib.Path(f"/proc/{server}/stat").read_text().split()[13:15])
        ticks = os.sysconf("SC_CLK_TCK")
        figures.append(f"100 KB text with gzip: {(cpu_after - cpu_before) / ticks / requests * 1e6:.1f} us CPU "
                       f"per request; load {os.getloadavg()[0]:.2f} on CPUs {cpu_list}")
        print("\n".join(figures), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Browser uploads against a real instance on a cluster of its own, its
file store outside the web root: forms sent with curl -F and over raw
sockets are stored byte for byte with their tblfilestat and tblfiles rows
(the CRC-64 computed here), answered with the result page built from a
template that uses every placeholder, also behind quotes and in sections;
and the refusals: a caller nobody can be bound for, one upload over
max_uploads, a client that stops sending, a Content-Length over the limit,
malformed forms, the lone user's sign-in from another host; and sixteen
clients sending 8 MiB each at once with the server's memory bounded."""
import base64
import concurrent.futures
import http.client
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, PeerNamespace, UserRows  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "site"))
from demo_browser_test import Browser, MissingBrowser  # noqa: E402

kPassword = "Anna-pass 1"
kUsers = UserRows([(2, "svc", "Svc-pass 1", 2, "Service"), (3, "anna", kPassword, 1, "Anna")])
kPage = ("FAIL=<!--FAIL-->|EDESC=<!--EDESC-->|NAMES=<!--FILENAME-->|SIZES=<!--FILESIZE-->|URLS=<!--URL-->|"
         "DESC=<!--DESC-->|ATTR=\"<!--FILENAME-->\"|"
         "<!--IFDEF a-->A<!--ENDIF a--><!--IFDEF b-->B<!--ENDIF b--><!--IFDEF c-->C<!--ENDIF c-->|END")
kBoundary = "----vtBoundary7MA4YWxk"
kAuth = "Basic " + base64.b64encode(f"anna:{kPassword}".encode()).decode()
kFormPage = ('<html><body><form method="post" action="/attach" enctype="multipart/form-data">'
             '<input type="file" id="files" name="inpName" multiple><input name="inpComment" value="from a browser">'
             '<input name="inpType" value="a"></form></body></html>')


def Crc64(data):
    """CRC-64 bit by bit from the polynomial, complemented from all ones,
    as a signed 64-bit number (the column's type)."""
    state = (1 << 64) - 1
    for byte in data:
        state ^= byte
        for _ in range(8):
            state = (state >> 1) ^ 0xad93d23594c935a9 if state & 1 else state >> 1
    value = state ^ ((1 << 64) - 1)
    return value - (1 << 64) if value >= 1 << 63 else value


def FilePart(name, data, content_type="application/octet-stream"):
    return (f"--{kBoundary}\r\nContent-Disposition: form-data; name=\"inpName\"; filename=\"".encode() + name +
            f"\"\r\nContent-Type: {content_type}\r\n\r\n".encode() + data + b"\r\n")


def FieldPart(name, value):
    return f"--{kBoundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n".encode() + value + b"\r\n"


def Form(*parts):
    return b"".join(parts) + f"--{kBoundary}--\r\n".encode()


class Shared:
    instance = None
    store = None
    namespace = None
    namespace_missing = "not made"


def setUpModule():
    if MissingPeer():
        return
    Shared.store = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-store."))
    # Another host, for the lone user's sign-in; the site listens on its side
    # of the pair as well.
    Shared.namespace = PeerNamespace()
    Shared.namespace_missing = Shared.namespace.Create()
    ips = "127.0.0.1" if Shared.namespace_missing else f"127.0.0.1,{PeerNamespace.kHost}"
    Shared.instance = LiveInstance(
        cfg_lines=[f"ips={ips}", "allowguest=false", f"filesroot={Shared.store}/", "no_zero_size_files=true", "max_uploads=1",
                   "learn_mimes=true"],
        files={"retrieve.htm": kPage, "form.htm": kFormPage})
    try:
        Shared.instance.Start([kUsers])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None
    if Shared.store is not None:
        shutil.rmtree(Shared.store, ignore_errors=True)
    if Shared.namespace is not None:
        Shared.namespace.Remove()


class UploadLiveTest(unittest.TestCase):
    def setUp(self):
        missing = MissingPeer()
        if missing:
            SkipOrFail(self, missing)
        self.instance = Shared.instance
        self.instance.Sql("DELETE FROM tblfiles")

    def Raw(self, head, body=b"", pause=None):
        """Sends HEAD and BODY on a connection of its own and reads until the
        server closes it (or 30 s): the status and the whole answer."""
        with socket.create_connection(("127.0.0.1", self.instance.http_port), timeout=30) as connection:
            connection.sendall(head + body)
            if pause is not None:
                pause(connection)
            answer = b""
            try:
                while True:
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
                    if b"\r\n\r\n" in answer and b"Connection: Keep-Alive" in answer.split(b"\r\n\r\n")[0]:
                        length = int(answer.split(b"Content-Length: ")[1].split(b"\r\n")[0])
                        if len(answer.split(b"\r\n\r\n", 1)[1]) >= length:
                            break
            except socket.timeout:
                pass
        status = int(answer.split(b" ", 2)[1]) if answer else 0
        return status, answer

    def Post(self, form, authorization=kAuth, extra=b""):
        head = (f"POST /attach HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; boundary={kBoundary}"
                f"\r\nContent-Length: {len(form)}\r\n").encode()
        if authorization:
            head += f"Authorization: {authorization}\r\n".encode()
        return self.Raw(head + extra + b"\r\n", form)

    def Session(self):
        """The "csession" cookie of a new web session of the uploader."""
        connection = http.client.HTTPConnection("127.0.0.1", self.instance.http_port, timeout=30)
        connection.request("POST", "/solve", body="<request><uuid/></request>",
                           headers={"Authorization": kAuth, "Content-Type": "text/xml"})
        answer = connection.getresponse()
        answer.read()
        connection.close()
        return next(value.split(";", 1)[0] for name, value in answer.getheaders()
                    if name.lower() == "set-cookie" and value.startswith("csession="))

    def Page(self, answer):
        return answer.split(b"\r\n\r\n", 1)[1].decode()

    def Field(self, page, name):
        return ("|" + page).split(f"|{name}=", 1)[1].split("|", 1)[0]

    def Rows(self, sql):
        environment_password = (self.instance.var / "pg.password").read_text().strip()
        result = subprocess.run(
            ["psql", "-X", "-q", "-A", "-t", "-F", "\t", "-h", "127.0.0.1", "-p", str(self.instance.port), "-U",
             "vantorel_admin", "-d", "vantorel_demo", "-c", sql],
            env={"PGPASSWORD": environment_password, "PATH": "/usr/bin:/bin"}, capture_output=True, text=True,
            timeout=60, check=True)
        return [line.split("\t") for line in result.stdout.splitlines() if line]

    def CheckStored(self, urls, names, contents, crc=True):
        """Each URL's file holds its content, with both records (the CRC-64
        computed here unless CRC is false: Python takes long over large
        files)."""
        self.assertEqual(len(urls), len(contents))
        for url, name, content in zip(urls, names, contents):
            self.assertTrue(url.startswith("files/"), url)
            stored = url[len("files/"):]
            self.assertEqual((Shared.store / stored).read_bytes(), content)
            record = self.Rows(f"SELECT size, crc FROM tblfilestat WHERE name = '{stored}'")
            self.assertEqual(len(record), 1)
            self.assertEqual(record[0][0], str(len(content)))
            if crc:
                self.assertEqual(record[0][1], str(Crc64(content)))
            self.assertEqual(self.Rows(f"SELECT uid, filename, sys FROM tblfiles WHERE name = '{stored}'"),
                             [["3", name, "t"]])
        # Nothing waits in the upload folder.
        self.assertEqual(list((Shared.store / ".upload").iterdir()), [])

    def test_forms_are_stored_byte_for_byte(self):
        boundary_inside = f"x\r\n--{kBoundary}X and --{kBoundary} inside\r\n".encode()
        cases = [
            ("two files and sections", [FilePart(b"a.txt", b"alpha\n"), FilePart(b"C:\\dir\\b.bin", bytes(range(256))),
                                        FieldPart("inpComment", b"D&D <x>"), FieldPart("inpType", b"a;c")],
             ["a.txt", "b.bin"], [b"alpha\n", bytes(range(256))], "AC", "D&amp;D &lt;x&gt;"),
            ("ending in CR LF, holding the boundary", [FilePart(b"crlf.txt", b"line\r\n"),
                                                       FilePart(b"bnd.txt", boundary_inside)],
             ["crlf.txt", "bnd.txt"], [b"line\r\n", boundary_inside], "", ""),
            ("a Czech name in UTF-8 and in cp1250", [FilePart("Příloha.txt".encode(), b"1"),
                                                     FilePart("Příloha.txt".encode("cp1250"), b"2")],
             ["Příloha.txt", "Příloha.txt"], [b"1", b"2"], "", ""),
            ("an over-long extension", [FilePart(b"data.verylongext", b"v")], ["data.verylongext"], [b"v"], "", ""),
        ]
        for what, parts, names, contents, sections, description in cases:
            with self.subTest(what):
                status, answer = self.Post(Form(*parts))
                self.assertEqual(status, 200, answer)
                self.assertIn(b"Content-Type: text/html; charset=utf-8", answer)
                page = self.Page(answer)
                self.assertEqual(self.Field(page, "FAIL"), "false")
                self.assertEqual(self.Field(page, "NAMES"), "*".join(names))
                self.assertEqual(self.Field(page, "SIZES"), "*".join(str(len(c)) for c in contents))
                self.assertEqual(self.Field(page, "DESC"), description)
                self.assertTrue(page.endswith(f"|{sections}|END\n"), page)
                urls = self.Field(page, "URLS").split("*")
                self.CheckStored(urls, names, contents)
                if what == "an over-long extension":
                    self.assertNotIn(".", urls[0])

    def test_a_name_with_quotes_and_brackets_is_escaped_and_gives_no_path(self):
        status, answer = self.Post(Form(FilePart(b"../x/a\\\"<b>.txt", b"q")))
        self.assertEqual(status, 200, answer)
        page = self.Page(answer)
        self.assertEqual(self.Field(page, "NAMES"), "a&quot;&lt;b&gt;.txt")
        self.assertIn('ATTR="a\\x22\\x3Cb\\x3E.txt"', page)
        self.CheckStored(self.Field(page, "URLS").split("*"), ['a"<b>.txt'], [b"q"])

    def test_curl_sends_two_files(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-curl."))
        try:
            (folder / "one.txt").write_bytes(b"one\r\n")
            (folder / "two.bin").write_bytes(bytes(range(255, -1, -1)) * 40)
            result = subprocess.run(
                ["curl", "-s", "-u", f"anna:{kPassword}", "-F", f"inpName=@{folder}/one.txt", "-F",
                 f"inpName=@{folder}/two.bin", "-F", "inpComment=curl", self.instance.Url("/attach")],
                capture_output=True, timeout=60, check=True)
            page = result.stdout.decode()
            self.assertEqual(self.Field(page, "NAMES"), "one.txt*two.bin")
            self.CheckStored(self.Field(page, "URLS").split("*"), ["one.txt", "two.bin"],
                             [b"one\r\n", bytes(range(255, -1, -1)) * 40])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_errors_on_the_page(self):
        eleven = [FieldPart("other", b"v") for _ in range(11)]
        cases = [
            ("an empty file is refused", [FilePart(b"e.txt", b"")], 200, "Neni povoleno prikladani prazdych souboru."),
            ("eleven unknown fields", [*eleven, FilePart(b"f.txt", b"1")], 400, None),
        ]
        for what, parts, status_wanted, text in cases:
            with self.subTest(what):
                status, answer = self.Post(Form(*parts))
                self.assertEqual(status, status_wanted, answer)
                if text is not None:
                    page = self.Page(answer)
                    self.assertEqual(self.Field(page, "FAIL"), "true")
                    self.assertEqual(self.Field(page, "EDESC"), text)
                    self.assertEqual(self.Field(page, "NAMES"), "")
                self.assertEqual(self.Rows("SELECT name FROM tblfiles"), [])

    def test_chromium_sends_two_files(self):
        missing = MissingBrowser()
        if missing:
            SkipOrFail(self, missing)
        folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-chromium."))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        contents = {"first.txt": b"one\r\n", "second.bin": bytes(range(256)) * 300}
        for name, content in contents.items():
            (folder / name).write_bytes(content)
        browser = Browser(folder / "profile")
        self.addCleanup(browser.Close)
        browser.Attach()
        browser.Send("Network.setExtraHTTPHeaders", {"headers": {"Authorization": kAuth}})
        address, status = browser.Navigate(self.instance.Url("/form.htm"))
        self.assertEqual(status, 200, address)
        root = browser.Send("DOM.getDocument")["root"]["nodeId"]
        field = browser.Send("DOM.querySelector", {"nodeId": root, "selector": "#files"})["nodeId"]
        browser.Send("DOM.setFileInputFiles", {"nodeId": field, "files": [str(folder / name) for name in contents]})
        address, status = browser.Load(lambda: browser.Evaluate("document.querySelector('form').submit(); true"))
        self.assertEqual((address, status), (self.instance.Url("/attach"), 200))
        page = browser.Evaluate("document.body.innerText")
        self.assertEqual(self.Field(page, "FAIL"), "false", page)
        self.assertEqual(self.Field(page, "NAMES"), "first.txt*second.bin")
        self.assertEqual(self.Field(page, "DESC"), "from a browser")
        urls = self.Field(page, "URLS").split("*")
        self.CheckStored(urls, list(contents), list(contents.values()))
        # The page's addresses, fetched as the browser would: as they are
        # they name neither a record nor a document link and are refused;
        # with the uploader's record ("_") and a session they give the bytes.
        session = self.Session()
        for url, content in zip(urls, contents.values()):
            for query, headers, status, expected in [("", {}, 403, None), ("?_", {"Cookie": session}, 200, content)]:
                connection = http.client.HTTPConnection("127.0.0.1", self.instance.http_port, timeout=30)
                connection.request("GET", "/" + url + query, headers={"Authorization": kAuth, **headers})
                answer = connection.getresponse()
                body = answer.read()
                connection.close()
                self.assertEqual(answer.status, status, url + query)
                if expected is not None:
                    self.assertEqual(body, expected)

    def test_learned_types(self):
        self.Post(Form(FilePart(b"x.vtlearn", b"1", "application/x-vt-learned"),
                       FilePart(b"y.vtforged", b"2", "text/html<script>")))
        self.assertEqual(self.Rows("SELECT count(*) FROM tblmimes WHERE ext = 'vtlearn'"), [["1"]])
        self.assertEqual(self.Rows("SELECT count(*) FROM tblmimes WHERE ext = 'vtforged'"), [["0"]])

    def test_a_caller_nobody_binds_is_not_received(self):
        form = Form(FilePart(b"a.txt", b"1"))
        # Only the head: the answer comes without a body byte sent.
        head = (f"POST /attach HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; boundary={kBoundary}"
                f"\r\nContent-Length: {len(form)}\r\n\r\n").encode()
        started = time.monotonic()
        status, answer = self.Raw(head)
        self.assertEqual(status, 401, answer)
        self.assertIn(b"Connection: Close", answer)
        self.assertLess(time.monotonic() - started, 8)
        status, answer = self.Post(form, authorization="Basic " + base64.b64encode(b"anna:wrong").decode())
        self.assertEqual(status, 401, answer)
        self.assertEqual(self.Rows("SELECT name FROM tblfiles"), [])

    def test_one_upload_over_the_limit_waits(self):
        form = Form(FilePart(b"slow.txt", b"s" * 1000))
        head = (f"POST /attach HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; boundary={kBoundary}"
                f"\r\nContent-Length: {len(form)}\r\nAuthorization: {kAuth}\r\n\r\n").encode()

        class FirstRefused(Exception):
            """The first upload met a slot still held: an upload's slot goes back when its request has ended, a
            moment after its answer went out, so an earlier test's upload may still hold it."""

        def SecondWhileTheFirstWaits(connection):
            deadline = time.monotonic() + 20
            while True:
                status, answer = self.Post(Form(FilePart(b"b.txt", b"2")))
                if status == 503 or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            if status != 503:
                # What the server said on the first connection, if anything:
                # an early answer there means its upload never held a slot.
                connection.settimeout(1)
                try:
                    first = connection.recv(65536)
                except OSError as error:
                    first = repr(error).encode()
                if first.startswith(b"HTTP/1.1 503 "):
                    raise FirstRefused()
                self.fail(f"the second upload got {status} while the first waited; first connection: {first!r}")
            self.assertIn(b"Retry-After: 5\r\n", answer)
            self.assertIn(b"Connection: Close", answer)
            connection.sendall(form[100:])

        for attempt in range(5):
            try:
                status, answer = self.Raw(head + form[:100], pause=SecondWhileTheFirstWaits)
                break
            except FirstRefused:
                time.sleep(1)
        else:
            self.fail("every first upload met a slot still held")
        self.assertEqual(status, 200, answer)
        self.assertEqual(self.Field(self.Page(answer), "NAMES"), "slow.txt")

    def test_a_client_that_stops_leaves_nothing(self):
        form = Form(FilePart(b"big.bin", b"b" * (3 << 20)))
        head = (f"POST /attach HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; boundary={kBoundary}"
                f"\r\nContent-Length: {len(form)}\r\nAuthorization: {kAuth}\r\n\r\n").encode()
        status, answer = self.Raw(head + form[:(2 << 20)])
        self.assertEqual(status, 0, answer)  # closed without an answer
        self.assertEqual(self.Rows("SELECT name FROM tblfiles"), [])
        self.assertEqual(list((Shared.store / ".upload").iterdir()), [])

    def test_a_length_over_the_limit_is_not_received(self):
        head = (f"POST /attach HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; boundary={kBoundary}"
                f"\r\nContent-Length: {(100 << 20) + 1}\r\nAuthorization: {kAuth}\r\n\r\n").encode()
        status, answer = self.Raw(head + Form(FilePart(b"a.txt", b"1")))
        self.assertEqual(status, 413, answer)
        self.assertIn(b"Connection: Close", answer)
        self.assertEqual(self.Rows("SELECT name FROM tblfiles"), [])
        uploads = Shared.store / ".upload"
        self.assertEqual(list(uploads.iterdir()) if uploads.exists() else [], [])

    def test_z_sixteen_clients_at_once(self):
        """Runs last: the instance restarts receiving sixteen at once."""
        self.instance.SetCfg(["max_uploads=16"])
        self.instance.Restart()
        contents = [bytes([n]) * (8 << 20) for n in range(16)]
        pid = self.instance.demo.ServerPid()

        def Resident():
            for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
                # The bodies' mappings are file pages: only anonymous memory counts.
                if line.startswith("RssAnon:"):
                    return int(line.split()[1]) << 10
            return 0

        def SixteenAtOnce(sizes):
            with concurrent.futures.ThreadPoolExecutor(16) as pool:
                return list(pool.map(lambda n: self.Post(Form(FilePart(f"c{n}.bin".encode(), sizes[n]))), range(16)))

        # Sixteen small ones first: the workers, their stacks and the
        # allocator's caches are there before the measure.
        SixteenAtOnce([b"w"] * 16)
        self.instance.Sql("DELETE FROM tblfiles")
        before = Resident()
        answers = SixteenAtOnce(contents)
        grown = Resident() - before
        print(f"sixteen uploads of 8 MiB: anonymous memory grew by {grown / (1 << 20):.1f} MiB", file=sys.stderr)
        urls = []
        for n, (status, answer) in enumerate(answers):
            self.assertEqual(status, 200, answer[:300])
            urls.append(self.Field(self.Page(answer), "URLS"))
        self.assertEqual(len(set(urls)), 16)
        self.CheckStored(urls, [f"c{n}.bin" for n in range(16)], contents, crc=False)
        self.assertEqual(self.Rows("SELECT count(*) FROM tblfiles"), [["16"]])
        # Bodies held in memory would take all of their bytes; the sanitized
        # tree's own bookkeeping takes a share of its own beside the buffers.
        self.assertLess(grown, sum(len(content) for content in contents))

    def test_zz_the_lone_user_only_from_this_host(self):
        """Runs last: the instance restarts with no user of its own."""
        if Shared.namespace_missing:
            SkipOrFail(self, f"no network namespace: {Shared.namespace_missing}")
        self.instance.Sql("DELETE FROM rt_users")
        self.instance.Restart()
        form = Form(FilePart(b"lone.txt", b"lone"))
        head = (f"POST /attach HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; boundary={kBoundary}"
                f"\r\nContent-Length: {len(form)}\r\n\r\n").encode()
        # From another host: nobody is bound, nothing received or stored.
        sent = subprocess.run(
            ["ip", "netns", "exec", Shared.namespace.name, "/usr/bin/python3", "-c",
             "import socket, sys\n"
             f"c = socket.create_connection(('{PeerNamespace.kHost}', {self.instance.http_port}), timeout=30)\n"
             "c.sendall(sys.stdin.buffer.read())\n"
             "a = b''\n"
             "while True:\n"
             "    d = c.recv(65536)\n"
             "    if not d: break\n"
             "    a += d\n"
             "sys.stdout.buffer.write(a)\n"], input=head + form, capture_output=True, timeout=60)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        self.assertIn(int(sent.stdout.split(b" ", 2)[1]), (401, 403), sent.stdout[:300])
        self.assertEqual(self.Rows("SELECT name FROM tblfiles"), [])
        # On this host the lone user is signed in without credentials.
        status, answer = self.Raw(head, form)
        self.assertEqual(status, 200, answer)
        self.assertEqual(self.Rows("SELECT uid, filename FROM tblfiles"), [["0", "lone.txt"]])


if __name__ == "__main__":
    unittest.main()

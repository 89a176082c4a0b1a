#!/usr/bin/python3
"""Script pages served by a real instance on a cluster of its own
(scripts/run.sh with the program of the build tree in VANTOREL_RUN_BUILD),
asked with curl and http.client as users signed in with Basic credentials:
the request variables of a query and of a multipart form, the session
object shared by one user's requests and kept apart from another's, many
concurrent requests under the page-long session lock, a page that does not
compile, a page stopped by the time limit, a page too large for the page
cache, and the demo page that scripts/run.sh puts into the web root."""
import base64
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, UserRows  # noqa: E402

kPasswords = {"anna": "Anna-pass 1", "bert": "Bert-pass 1", "cyril": "Cyril-pass 1"}
kUsers = UserRows([(3, "anna", kPasswords["anna"], 1, "Anna"), (4, "bert", kPasswords["bert"], 1, "Bert"),
                   (5, "cyril", kPasswords["cyril"], 1, "Cyril")])
kTimeout = 5  # shtml_timeout: long enough for 32 runs queued on one lock on a busy machine
kUncachedLimit = 4096  # compression_max_size: pages this large bypass the page cache
kConcurrent = 32
# What a caller without the debug setting sees of a page that does not compile.
kCompileFailedBody = b"<html><body><h1>Chyba serveru</h1><p>Stranku nelze zobrazit.</p></body></html>"
kTimeoutMessage = b"<strong>Provadeni skriptu bylo zastaveno z duvodu prekroceni maximalni doby behu.</strong>"
kSourceMark = "never-sent-source"

kVariablesPage = """<!--#
print("url=", $url, "\\n");
print("qmark=", $qmark, "\\n");
print("a=", $get{"a"}, "\\n");
print("b=", $get{"b"}, "\\n");
print("t=", $post{"t"}, " ", $post{"t_CTE"}, "\\n");
print("f=", $post{"f"}, "\\n");
print("f_NAME=", $post{"f_NAME"}, " f_CT=", $post{"f_CT"}, " f_CTE=", $post{"f_CTE"}, "\\n");
print("user=", $user{"userid"}, "\\n");
-->"""
# A little work inside the page-long session lock, so that queued runs wait
# for each other measurably.
kSessionPage = """<!--#
var $w = 0;
for (var $i = 0; $i < 200; $i = $i + 1) { $w = $w + $i; }
$session{"n"} = $session{"n"} + 1;
print($user{"userid"}, " ", $session{"n"});
-->"""
# The statement naming the undeclared $nic fails where it begins: line 3,
# column 9.
kBrokenPage = "<p>before</p>\n<!--# var $x = 1;\n$x = 2; $nic = 3;\n-->\n"
kStoppedPage = """<p>partial</p><!--# print("printed"); while (1) { } print("never"); -->"""
kUncachedPage = ("<!--# var $s = \"" + kSourceMark + "\"; print(\"ran \", 6 * 7); -->\n" +
                 "<!-- padding -->\n" * (kUncachedLimit // 16 + 1))


def Authorization(user):
    token = base64.b64encode(f"{user}:{kPasswords[user]}".encode()).decode()
    return {"Authorization": f"Basic {token}"}


class Shared:
    instance = None


def setUpModule():
    if MissingPeer():
        return
    Shared.instance = LiveInstance(
        cfg_lines=["allowguest=false", "default_auth=basic", "authmessage=Script pages", "shtml_session_lock=hard",
                   f"shtml_timeout={kTimeout}", f"compression_max_size={kUncachedLimit}"],
        files={"vars.vnp": kVariablesPage, "session.vnp": kSessionPage, "broken.vnp": kBrokenPage,
               "stopped.vnp": kStoppedPage, "uncached.vnp": kUncachedPage})
    try:
        Shared.instance.Start([kUsers])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None


def ServerCpuSeconds(pid):
    """Processor time of process PID so far, user and system, of its ended
    threads as well (whole clock ticks)."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class ScriptPagesLiveTest(unittest.TestCase):
    def setUp(self):
        missing = MissingPeer()
        if missing:
            SkipOrFail(self, missing)

    def Get(self, path, user="anna"):
        return Shared.instance.Fetch("GET", path, Authorization(user))

    def Curl(self, path, *options, user="anna"):
        """Status and body of curl's request for PATH."""
        with tempfile.TemporaryDirectory() as folder:
            body = pathlib.Path(folder, "body")
            result = subprocess.run(["curl", "-s", "-g", "-u", f"{user}:{kPasswords[user]}", "-o", str(body), "-w",
                                     "%{http_code}", *options, Shared.instance.Url(path)],
                                    capture_output=True, timeout=60, cwd=folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            return int(result.stdout), body.read_bytes() if body.exists() else b""

    def test_query_and_multipart_form_reach_the_page_variables(self):
        with tempfile.TemporaryDirectory() as folder:
            attachment = pathlib.Path(folder, "notes.txt")
            attachment.write_bytes(b"first line\nsecond line")
            text = "P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148"
            cases = [
                # name, path, curl options, expected lines
                ("query with a repeated name and an escaped letter", "/vars.vnp?a=1&b=%C4%8Dau&a=2", [],
                 ["url=/vars.vnp", "qmark=a=1&b=%C4%8Dau&a=2", "a=1 2", "b=\u010dau", "t= ", "f="]),
                ("multipart with a file part and a non-ASCII text part", "/vars.vnp",
                 ["-F", f"t={text}", "-F", f"f=@{attachment};type=text/plain"],
                 ["url=/vars.vnp", "qmark=", "a=", "t=" + text + " binary", "f=first line\nsecond line",
                  "f_NAME=notes.txt f_CT=text/plain f_CTE=binary", "user=anna"]),
            ]
            for name, path, options, lines in cases:
                with self.subTest(name):
                    status, body = self.Curl(path, *options)
                    self.assertEqual(status, 200, body)
                    shown = body.decode("utf-8")
                    for line in lines:
                        self.assertIn(line + "\n", shown)

    def test_one_users_requests_share_the_session_and_another_user_has_its_own(self):
        counts = [(user, self.Get("/session.vnp", user)) for user in ("anna", "anna", "cyril", "anna")]
        for user, (status, _, body) in counts:
            self.assertEqual(status, 200, body)
        self.assertEqual([body for _, (_, _, body) in counts], [b"anna 1", b"anna 2", b"cyril 1", b"anna 3"])

    def test_concurrent_requests_of_one_user_under_the_session_lock_all_answer(self):
        """32 requests of a user whose session object does not exist yet, at
        once: each runs alone under the page-long session lock, so every
        count is seen once. Prints the server's processor time for the run
        against one request's."""
        server = Shared.instance.demo.ServerPid()
        self.assertIsNotNone(server)
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=kConcurrent)
        self.addCleanup(pool.shutdown)
        before = ServerCpuSeconds(server)
        answers = list(pool.map(lambda _: self.Get("/session.vnp", "bert"), range(kConcurrent)))
        run_cpu = ServerCpuSeconds(server) - before
        for status, _, body in answers:
            self.assertEqual(status, 200, body)
        self.assertEqual(sorted(int(body.split()[1]) for _, _, body in answers), list(range(1, kConcurrent + 1)))
        # One request's time: that of as many requests one after the other,
        # divided (a single request takes less than a clock tick).
        before = ServerCpuSeconds(server)
        for _ in range(kConcurrent):
            status, _, body = self.Get("/session.vnp", "bert")
            self.assertEqual(status, 200, body)
        single = (ServerCpuSeconds(server) - before) / kConcurrent
        print(f"\nprocessor time: {kConcurrent} concurrent requests {run_cpu * 1e3:.0f} ms, one request "
              f"{single * 1e3:.2f} ms ({kConcurrent} in a row); ratio "
              f"{run_cpu / single if single > 0 else float('inf'):.1f}; load "
              f"{' '.join(f'{value:.2f}' for value in os.getloadavg())}", file=sys.stderr)

    def test_a_page_that_does_not_compile_answers_the_generic_page_and_logs_its_place(self):
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                status, _, body = self.Get("/broken.vnp")
                self.assertEqual(status, 500)
                self.assertEqual(body, kCompileFailedBody)
        # 1000910: the page, its line and column, the compiler's message.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not re.search(r"1000910\b.*broken\.vnp", Shared.instance.LogText()):
            time.sleep(0.2)
        logged = re.search(r"1000910\b.*broken\.vnp: (\d+):(\d+)", Shared.instance.LogText())
        self.assertIsNotNone(logged, Shared.instance.LogText()[-4000:])
        self.assertEqual((int(logged.group(1)), int(logged.group(2))), (3, 9))

    def test_a_page_past_the_time_limit_answers_500_with_what_it_printed(self):
        started = time.monotonic()
        status, _, body = self.Get("/stopped.vnp")
        self.assertEqual(status, 500)
        self.assertEqual(body, b"<p>partial</p>printed" + kTimeoutMessage)
        self.assertLess(time.monotonic() - started, kTimeout + 30)
        # The worker serves the next request.
        self.assertEqual(self.Get("/vars.vnp?a=x")[0], 200)

    def test_a_page_too_large_for_the_page_cache_runs_and_never_shows_its_source(self):
        self.assertGreaterEqual(len(kUncachedPage), kUncachedLimit)
        for options in ([], ["-H", "Accept-Encoding: gzip"]):
            with self.subTest(options=options):
                status, body = self.Curl("/uncached.vnp", "--compressed", *options)
                self.assertEqual(status, 200)
                self.assertTrue(body.startswith(b"ran 42\n"), body[:200])
                self.assertNotIn(kSourceMark.encode(), body)
                self.assertNotIn(b"<!--#", body)

    def test_the_demo_page_of_the_run_script_counts_its_requests(self):
        counts = []
        for _ in range(2):
            status, _, body = self.Get("/hello.vnp")
            self.assertEqual(status, 200, body)
            text = body.decode("utf-8")
            self.assertIn("Dobrý den, Anna.", text)
            counts.append(int(re.search(r"již (\d+)krát", text).group(1)))
        self.assertEqual(counts[1], counts[0] + 1)


if __name__ == "__main__":
    unittest.main()

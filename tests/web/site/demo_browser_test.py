#!/usr/bin/python3
"""The demo of scripts/run.sh (with the program of the build tree in
VANTOREL_RUN_BUILD, a folder and ports of its own) in Debian's headless
Chromium, driven through the DevTools protocol over a pipe: the start page,
a login with the demo user, a page that needs a login, logging out and a
wrong password, as a person clicks through them. Chromium reaches nothing
but this machine: every host name resolves to 127.0.0.1 and every other
address goes to a proxy port that nobody listens on. A page that Chromium
shows instead of the server's (its own error page) fails the test."""
import fcntl
import http.client
import json
import os
import pathlib
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import DemoPassword, DemoRun, EndDemo, FreePort, MissingPeer, NewVarFolder, SkipOrFail, kStartLimit  # noqa: E402

kChromium = "/usr/bin/chromium"
kEventLimit = 30  # seconds an awaited page event may take on a busy machine


def MissingBrowser():
    return None if os.access(kChromium, os.X_OK) else f"no {kChromium} (Debian's chromium package)"


class Browser:
    """One headless Chromium with a fresh profile, spoken to through
    --remote-debugging-pipe: JSON messages separated by NUL bytes, commands
    written to its fd 3, answers and events read from its fd 4."""

    def __init__(self, profile):
        to_browser_read, to_browser_write = os.pipe()
        from_browser_read, from_browser_write = os.pipe()
        # High numbers first, so that moving them to 3 and 4 in the child
        # cannot overwrite one with the other.
        child_read = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD, 10)
        child_write = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD, 10)
        for fd in (to_browser_read, from_browser_write):
            os.close(fd)

        def Wire():
            os.dup2(child_read, 3)
            os.dup2(child_write, 4)

        closed_port = FreePort()  # nobody listens there
        self.process = subprocess.Popen(
            [kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--host-resolver-rules=MAP * 127.0.0.1",
             f"--proxy-server=http://127.0.0.1:{closed_port}", "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=Wire,
            pass_fds=(3, 4), start_new_session=True)
        os.close(child_read)
        os.close(child_write)
        self.commands = to_browser_write
        self.answers = from_browser_read
        self.pending = b""
        self.events = []
        self.next_id = 0
        self.session = None

    def Close(self):
        if self.process.poll() is None:
            try:
                self.Send("Browser.close", session=False)
            except (OSError, AssertionError):
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        os.close(self.commands)
        os.close(self.answers)

    def _Read(self, deadline):
        """One message, or None when the deadline passed."""
        while b"\0" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.answers], [], [], left)
            if not ready:
                return None
            piece = os.read(self.answers, 1 << 16)
            if not piece:
                raise AssertionError("Chromium closed its DevTools pipe")
            self.pending += piece
        message, _, self.pending = self.pending.partition(b"\0")
        return json.loads(message)

    def Send(self, method, params=None, session=True):
        """The result of one command; its error fails the test."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session is not None:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + kEventLimit
        while True:
            answer = self._Read(deadline)
            if answer is None:
                raise AssertionError(f"no answer to {method} within {kEventLimit} s")
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise AssertionError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            if "method" in answer:
                self.events.append(answer)

    def WaitFor(self, method):
        """The first event METHOD since the events were last cleared; the
        events stay."""
        deadline = time.monotonic() + kEventLimit
        while True:
            for event in self.events:
                if event["method"] == method:
                    return event
            event = self._Read(deadline)
            if event is None:
                raise AssertionError(f"no {method} within {kEventLimit} s")
            if "method" in event:
                self.events.append(event)

    def Attach(self):
        """Takes the first page and enables the events the steps wait on."""
        targets = self.Send("Target.getTargets", session=False)["targetInfos"]
        page = next(target for target in targets if target["type"] == "page")
        self.session = self.Send("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Network"):
            self.Send(f"{domain}.enable")
        # Static pages carry Last-Modified and no cache rule, so the browser
        # may show a page it fetched before logging out: every step asks
        # the server.
        self.Send("Network.setCacheDisabled", {"cacheDisabled": True})

    def Evaluate(self, expression):
        result = self.Send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def Load(self, action):
        """Runs ACTION (a callable that starts a navigation), waits for the
        new page's load and answers its address and the status of its
        document (the last answer to a document request)."""
        self.events.clear()
        action()
        self.WaitFor("Page.loadEventFired")
        statuses = [event["params"]["response"]["status"] for event in self.events
                    if event["method"] == "Network.responseReceived" and event["params"].get("type") == "Document"]
        return self.Evaluate("location.href"), statuses[-1] if statuses else None

    def Navigate(self, url):
        def Go():
            result = self.Send("Page.navigate", {"url": url})
            if result.get("errorText"):
                raise AssertionError(f"{url}: {result['errorText']}")
        return self.Load(Go)

    def Submit(self, fields):
        """Fills the fields of the page's form (element id to value) and sends it."""
        script = "".join(f"document.getElementById({json.dumps(name)}).value = {json.dumps(value)};"
                         for name, value in fields.items())
        return self.Load(lambda: self.Evaluate(script + "document.querySelector('form').submit(); true"))

    def Click(self, element):
        return self.Load(lambda: self.Evaluate(f"document.getElementById({json.dumps(element)}).click(); true"))

    def Shows(self, element):
        """Whether the page has the element and it is displayed."""
        return self.Evaluate(f"(() => {{ const e = document.getElementById({json.dumps(element)});"
                             " return e !== null && getComputedStyle(e).display !== 'none'; })()")


class DemoBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = None
        cls.var = None
        if MissingPeer() or MissingBrowser():
            return
        cls.var = NewVarFolder()
        cls.http_port = FreePort()
        cls.output = cls.var.parent / f"{cls.var.name}.out"
        cls.demo = DemoRun(cls.var, FreePort(), cls.http_port, cls.output)
        cls.base = f"http://127.0.0.1:{cls.http_port}/"
        # The first run prepares the databases, writes the demo user's
        # password and then starts the instance that serves the pages.
        deadline = time.monotonic() + 2 * kStartLimit
        while time.monotonic() < deadline and cls.demo.process.poll() is None:
            if (cls.var / "demo.curl").exists() and cls.Status() == 403:
                break
            time.sleep(0.5)
        else:
            text = cls.demo.Text()
            cls.demo.Kill()
            raise AssertionError(f"the demo did not come up:\n{text}")
        cls.password = DemoPassword(cls.var)

    @classmethod
    def Status(cls):
        """The status of the base address, straight to the port (no proxy)."""
        connection = http.client.HTTPConnection("127.0.0.1", cls.http_port, timeout=10)
        try:
            connection.request("GET", "/")
            return connection.getresponse().status
        except OSError:
            return None
        finally:
            connection.close()

    @classmethod
    def tearDownClass(cls):
        EndDemo(cls.demo, cls.var, cls.output)

    def setUp(self):
        missing = MissingPeer() or MissingBrowser()
        if missing:
            SkipOrFail(self, missing)
        profile = tempfile.mkdtemp(prefix="vantorel-chromium.")
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.browser = Browser(profile)
        self.addCleanup(self.browser.Close)
        self.browser.Attach()

    def Step(self, name, loaded, url, status, shown):
        """A step's page: the server's own (never Chromium's error page), at
        URL with STATUS, showing the element SHOWN."""
        address, answered = loaded
        with self.subTest(name):
            self.assertFalse(address.startswith("chrome-error:"), f"{name}: Chromium's error page ({address})")
            self.assertEqual((address, answered), (url, status), name)
            self.assertTrue(self.browser.Shows(shown), f"{name}: no {shown} on {address}")

    def LogIn(self, password):
        return self.browser.Submit({"username": "demo", "password": password})

    def test_the_demo_s_flow(self):
        base, browser = self.base, self.browser
        started = time.monotonic()
        self.addCleanup(lambda: print(f"the browser's flow took {time.monotonic() - started:.1f} s", file=sys.stderr))
        self.Step("start page: the login form", browser.Navigate(base), base, 403, "username")
        self.Step("login with the demo user", self.LogIn(self.password), base, 200, "welcome")
        self.Step("a page that needs a login, logged in", browser.Navigate(base + "index.htm"), base + "index.htm",
                  200, "welcome")
        # After a form login the logout goes home, without a password prompt.
        self.Step("logout", browser.Click("logout-link"), base, 403, "username")
        self.Step("a page that needs a login, logged out", browser.Navigate(base + "index.htm"), base + "index.htm",
                  403, "username")
        self.Step("the login returns to it", self.LogIn(self.password), base + "index.htm", 200, "welcome")
        self.Step("logout again", browser.Click("logout-link"), base, 403, "username")
        # The login page shown at /logout does not send the login back there.
        self.Step("the logout page signed out", browser.Navigate(base + "logout"), base + "logout", 403, "username")
        self.Step("login from the logout page", self.LogIn(self.password), base, 200, "welcome")
        self.Step("logout once more", browser.Click("logout-link"), base, 403, "username")
        self.Step("wrong password", self.LogIn(self.password + "x"), base + "login/form", 403, "failed")
        self.assertFalse(browser.Shows("welcome"))
        self.Step("the right one after it", self.LogIn(self.password), base, 200, "welcome")


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Logins against a real instance on a cluster of its own (scripts/run.sh
with the program of the build tree in VANTOREL_RUN_BUILD): the gate with
Basic credentials, the form login and its cookies, signing out, and the
limit on failed logins, over plain HTTP from loopback."""
import base64
import pathlib
import re
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import Header, LiveInstance, PeerNamespace, SetCookies, UserRows  # noqa: E402

kPasswords = {"svc": "Svc-pass 1", "anna": "Anna-pass 1", "bert": "Bert-pass 1"}
kUsers = UserRows([(2, "svc", kPasswords["svc"], 2, "Service"), (3, "anna", kPasswords["anna"], 1, "Anna"),
                   (4, "bert", kPasswords["bert"], 1, "Bert")])
kRealm = "Vantorel test realm"
# The auth-scheme is case-insensitive.
kChallenge = f'^(?i:basic) realm="{kRealm}"$'
kWindow = 8  # seconds a failed login counts
kFile = bytes(range(256)) * 4
kLoginPage = "<html><p>STATE=<!--STATE--></p><p>OAUTH=<!--OAUTH--></p><p>ERROR=<!--ERROR--></p></html>"
kLoginPrefix = "signin"


def Basic(name, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{name}:{password}".encode()).decode()}


class AuthLiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.instance = None
        cls.namespace = None
        if MissingPeer():
            return
        # Another host, for secrets sent in the clear; the site listens on
        # its side of the pair as well.
        cls.namespace = PeerNamespace()
        cls.namespace_missing = cls.namespace.Create()
        ips = "127.0.0.1" if cls.namespace_missing else f"127.0.0.1,{PeerNamespace.kHost}"
        cls.instance = LiveInstance(
            cfg_lines=[f"ips={ips}", "allowguest=false", f"authmessage={kRealm}", f"authprefix={kLoginPrefix}",
                       f"login_fail_window={kWindow}"],
            files={"one.bin": kFile, "login.htm": kLoginPage})
        try:
            cls.instance.Start([kUsers])
        except BaseException:
            cls.instance.Remove()
            cls.namespace.Remove()
            raise
        cls.base = f"http://127.0.0.1:{cls.instance.http_port}/"

    @classmethod
    def tearDownClass(cls):
        leaked = []
        if cls.instance is not None:
            cls.instance.Stop()
            text = cls.instance.LogText()
            leaked = [password for password in kPasswords.values() if password in text]
            cls.instance.Remove()
        if cls.namespace is not None:
            cls.namespace.Remove()
        if leaked:
            raise AssertionError(f"the log holds the passwords {leaked}")

    def setUp(self):
        missing = MissingPeer()
        if missing:
            SkipOrFail(self, missing)

    def Login(self, fields, headers=None):
        """A form login: status, headers, body."""
        return self.instance.Fetch("POST", f"/{kLoginPrefix}/form",
                                   {"Content-Type": "application/x-www-form-urlencoded", **(headers or {})},
                                   urllib.parse.urlencode(fields))

    def LoginCookie(self, name="anna"):
        status, headers, body = self.Login({"username": name, "password": kPasswords[name]})
        self.assertEqual(status, 303, body)
        return SetCookies(headers)["rauth"].split(";", 1)[0]

    def test_gate_with_basic_credentials(self):
        cases = [
            # name, headers, status
            ("no credentials", {}, 401),
            ("right password", Basic("anna", kPasswords["anna"]), 200),
            ("login name folded", Basic("ANNA", kPasswords["anna"]), 200),
            ("wrong password", Basic("anna", kPasswords["anna"] + "x"), 401),
            ("another user's password", Basic("anna", kPasswords["svc"]), 401),
            ("unknown user", Basic("nobody", kPasswords["anna"]), 401),
        ]
        for name, headers, expected in cases:
            with self.subTest(name):
                status, answer, body = self.instance.Fetch("GET", "/one.bin", headers)
                self.assertEqual(status, expected)
                if status == 200:
                    self.assertEqual(body, kFile)
                    continue
                self.assertRegex(Header(answer, "www-authenticate") or "", kChallenge)

    def test_form_login_redirects_with_its_cookies(self):
        right = {"username": "anna", "password": kPasswords["anna"]}
        cases = [
            # name, extra fields, headers, Location
            ("state", {"state": "one.bin"}, {}, self.base + "one.bin"),
            ("state naming the login page", {"state": "login.htm"}, {}, self.base),
            ("unreplaced state marker", {"state": "<!--STATE-->"}, {}, self.base),
            ("referer of this site", {}, {"Referer": self.base + "docs/a.htm"}, self.base + "docs/a.htm"),
            ("referer of another site", {}, {"Referer": "http://127.0.0.1.example/a.htm"}, None),
            ("same host on another port", {}, {"Origin": "https://127.0.0.1:1"}, self.base),
            ("nothing", {}, {}, self.base),
        ]
        for name, fields, headers, location in cases:
            with self.subTest(name):
                status, answer, body = self.Login({**right, **fields}, headers)
                if location is None:
                    # The referer names another host: a cross-site login.
                    self.assertEqual(status, 403, body)
                    self.assertNotIn("rauth", SetCookies(answer))
                    continue
                self.assertEqual((status, Header(answer, "location")), (303, location), body)
                cookie = SetCookies(answer)["rauth"]
                attributes = [part.strip().lower() for part in cookie.split(";")[1:]]
                self.assertIn("httponly", attributes, cookie)
                self.assertIn("samesite=lax", attributes, cookie)
                self.assertNotIn("secure", attributes, cookie)
                status, _, body = self.instance.Fetch("GET", "/one.bin", {"Cookie": cookie.split(";", 1)[0]})
                self.assertEqual((status, body == kFile), (200, True))

    def test_failed_and_refused_form_logins(self):
        script = '"><script>alert(1)</script>'

        def Part(text):
            return base64.urlsafe_b64encode(text.encode()).rstrip(b"=").decode()

        cases = [
            # name, fields, headers, status, text the page holds
            ("wrong password", {"username": "anna", "password": "wrong"}, {}, 403, "ERROR=true"),
            ("no password", {"username": "anna"}, {}, 403, "ERROR=true"),
            ("state escaped", {"username": "anna", "password": "wrong", "state": script}, {}, 403,
             "STATE=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"),
            # The state comes back as given and in the two-part form of an
            # outside login's return address.
            ("state with a query", {"username": "anna", "password": "wrong", "state": "docs/a~b.htm?q=>1"}, {}, 403,
             f"STATE=docs/a~b.htm?q=&gt;1</p><p>OAUTH={Part('docs/a~b.htm')}.{Part('q=>1')}</p><p>ERROR=true"),
            ("cross-site origin", {"username": "anna", "password": kPasswords["anna"]},
             {"Origin": "http://evil.example"}, 403, None),
            ("cross-site fetch", {"username": "anna", "password": kPasswords["anna"]},
             {"Sec-Fetch-Site": "cross-site"}, 403, None),
        ]
        for name, fields, headers, expected, text in cases:
            with self.subTest(name):
                status, answer, body = self.Login(fields, headers)
                self.assertEqual(status, expected, body)
                self.assertNotIn("rauth", SetCookies(answer))
                self.assertNotIn(b"<script>", body)
                if text is not None:
                    self.assertIn(text, body.decode())
                else:
                    self.assertNotIn(b"ERROR=", body)
        # A plain request for a page without credentials gets the challenge,
        # not the login page: the form is a login path of its own.
        status, answer, _ = self.instance.Fetch("GET", "/one.bin")
        self.assertEqual(status, 401)
        self.assertRegex(Header(answer, "www-authenticate") or "", kChallenge)

    def test_signing_out(self):
        rauth = self.LoginCookie()
        # A browser that signed out is not signed in again by its login cookie.
        status, answer, _ = self.instance.Fetch("GET", "/one.bin", {"Cookie": f"{rauth}; cauth=LOGOUT"})
        self.assertEqual(status, 401)
        self.assertRegex(SetCookies(answer).get("cauth", ""), r"^cauth=UNKNOWN")
        self.assertEqual(self.instance.Fetch("GET", "/one.bin", {"Cookie": rauth})[0], 200)

        status, answer, _ = self.instance.Fetch("GET", "/logout", {"Cookie": rauth})
        cookies = SetCookies(answer)
        for name in ("rauth", "cauth"):
            with self.subTest(name):
                self.assertRegex(cookies.get(name, ""), rf"^{name}=;.*(Max-Age=0|Expires=Thu, 01 Jan 1970)",
                                 cookies)
        # The login token is gone with the logout.
        status, _, _ = self.instance.Fetch("GET", "/one.bin", {"Cookie": rauth})
        self.assertEqual(status, 401)

    def test_failed_logins_are_limited_per_name(self):
        wrong = {"username": "bert", "password": "wrong"}
        started = time.monotonic()
        for attempt in range(10):
            status, _, body = self.Login(wrong)
            self.assertEqual((attempt, status), (attempt, 403), body)
        if time.monotonic() - started >= kWindow:
            self.fail("ten failed logins took longer than the window")
        cases = [
            # name, request (method, path, headers, body)
            ("form login", ("POST", f"/{kLoginPrefix}/form", {"Content-Type": "application/x-www-form-urlencoded"},
                            urllib.parse.urlencode({"username": "bert", "password": kPasswords["bert"]}))),
            ("basic", ("GET", "/one.bin", Basic("bert", kPasswords["bert"]), None)),
        ]
        for name, request in cases:
            with self.subTest(name):
                status, answer, _ = self.instance.Fetch(*request)
                self.assertEqual(status, 429)
                self.assertRegex(Header(answer, "retry-after") or "", r"^[1-9][0-9]*$")
                self.assertLessEqual(int(Header(answer, "retry-after")), kWindow)
        # The trip is logged once, with the name and the address only.
        trips = re.findall(r"\b1000990\b.*name: bert, address: 127\.0\.0\.1", self.instance.LogText())
        self.assertEqual(len(trips), 1)
        # Another name from the same address is still checked.
        self.assertEqual(self.Login({"username": "svc", "password": kPasswords["svc"]})[0], 303)
        status, answer, _ = self.instance.Fetch("GET", "/one.bin", Basic("bert", kPasswords["bert"]))
        time.sleep(int(Header(answer, "retry-after") or kWindow) + 1)
        status, _, body = self.Login({"username": "bert", "password": kPasswords["bert"]})
        self.assertEqual(status, 303, body)

    def test_secrets_in_the_clear_from_another_host(self):
        if self.namespace_missing:
            SkipOrFail(self, f"no network namespace: {self.namespace_missing}")
        address = f"http://{PeerNamespace.kHost}:{self.instance.http_port}"
        basic = ["-u", f"anna:{kPasswords['anna']}"]
        form = ["--data", urllib.parse.urlencode({"username": "anna", "password": kPasswords["anna"]})]
        cases = [
            # name, curl options, path
            ("no credentials", [], "/one.bin"),
            ("Basic credentials", basic, "/one.bin"),
            ("form login", form, f"/{kLoginPrefix}/form"),
            ("token request", ["--data", "grant_type=client_credentials&client_id=c&client_secret=s"], "/auth/token"),
            ("client secret by Basic", ["--data", "grant_type=client_credentials"] + basic, "/auth/token"),
        ]
        for name, options, path in cases:
            with self.subTest(name):
                result = self.namespace.Run(["curl", "-s", "-i", "--max-time", "20", *options, address + path])
                self.assertEqual(result.returncode, 0, result.stderr)
                head, _, body = result.stdout.replace("\r\n", "\n").partition("\n\n")
                self.assertRegex(head, r"^HTTP/1\.1 403 ")
                self.assertIn("allow_plain_secrets", body)
                self.assertNotRegex(head.lower(), r"\n(www-authenticate|set-cookie: rauth)")
        # Over loopback the same credentials open the file.
        self.assertEqual(self.instance.Fetch("GET", "/one.bin", Basic("anna", kPasswords["anna"]))[0], 200)

if __name__ == "__main__":
    unittest.main()

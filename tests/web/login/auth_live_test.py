#!/usr/bin/python3
"""Logins against a real instance on a cluster of its own (scripts/run.sh
with the program of the build tree in VANTOREL_RUN_BUILD): the gate with
Basic credentials, the form login and its cookies, signing out, and the
limit on failed logins, over plain HTTP from loopback; secrets from another
host over plain HTTP and over the site's TLS port; and, set up for it, the
outside login and logout addresses. The classes share one instance, which
restarts when a class needs other settings."""
import base64
import pathlib
import re
import shutil
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import FreePort, MissingPeer, SkipOrFail  # noqa: E402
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
# A service client with a secret, speaking for svc.
kClientSecret = "s3cret"
kRegistrations = (
    "INSERT INTO rt_xoathr (pdk, hdr_clnid, hdr_clnscr, hdr_rdrur, hdr_addt, hdr_type, hdr_rfrs, hdr_allscp, "
    f"hdr_tstur, hdr_bsz, hdr_vldt, hdr_user, xc_del, xc_arch) VALUES (1, 'svcapp', '{kClientSecret}', "
    "'https://app.example/cb', '', 'r', false, true, false, 32, 600, 2, false, false)")
kScopes = "INSERT INTO rt_xoathr_scps_scp (psk, tak, tdk, vl_) VALUES (31, 1, 1, 'read')"
# The site's own logins, as the instance starts.
kOwnLogin = ["default_auth=basic", "authuri=", "logouturi="]
# Logins at another site: "&" shows the escaping of the actions reply.
kAuthUri = "https://login.example/start?client=vt&state=[GET]"
kLogoutUri = "https://login.example/end"
kOutsideLogin = ["default_auth=oauth", f"authuri={kAuthUri}", f"logouturi={kLogoutUri}"]


class Shared:
    """The instance, the namespace and the folder of the certificate the
    instance makes for its TLS port at its first start."""
    instance = None
    namespace = None
    namespace_missing = "not made"
    folder = None
    tls_port = None
    settings = None


def setUpModule():
    if MissingPeer():
        return
    # Another host, for secrets sent in the clear; the site listens on its
    # side of the pair as well, on both ports.
    Shared.namespace = PeerNamespace()
    Shared.namespace_missing = Shared.namespace.Create()
    ips = "127.0.0.1" if Shared.namespace_missing else f"127.0.0.1,{PeerNamespace.kHost}"
    Shared.folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-tls."))
    Shared.tls_port = FreePort()
    Shared.instance = LiveInstance(
        cfg_lines=[f"ips={ips}", f"sips={ips}", f"sport={Shared.tls_port}", "allowguest=false",
                   f"authmessage={kRealm}", f"authprefix={kLoginPrefix}", f"login_fail_window={kWindow}",
                   "certsource=selfsigned",
                   f"certhostname=localhost=>{Shared.folder}/chain.pem,{Shared.folder}/key.pem", *kOwnLogin],
        files={"one.bin": kFile, "login.htm": kLoginPage})
    Shared.settings = kOwnLogin
    try:
        Shared.instance.Start([kUsers, kRegistrations, kScopes])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    leaked = []
    if Shared.instance is not None:
        Shared.instance.Stop()
        text = Shared.instance.LogText()
        leaked = [secret for secret in [*kPasswords.values(), kClientSecret] if secret in text]
        Shared.instance.Remove()
        Shared.instance = None
    if Shared.namespace is not None:
        Shared.namespace.Remove()
    if Shared.folder is not None:
        shutil.rmtree(Shared.folder, ignore_errors=True)
    if leaked:
        raise AssertionError(f"the log holds the secrets {leaked}")


def UseSettings(lines):
    """Restarts the instance with LINES unless it runs with them."""
    if Shared.instance is None or Shared.settings == lines:
        return
    Shared.instance.SetCfg(lines)
    Shared.instance.Restart()
    Shared.settings = lines


def Part(text):
    """One part of an outside login's return address: URL-safe Base64
    without padding."""
    return base64.urlsafe_b64encode(text.encode()).rstrip(b"=").decode()


def LoginAt(state):
    return kAuthUri.replace("[GET]", state)


# The login address as sent: the state is the nonce of a pending login (the
# return address stays with the server), and the PKCE challenge follows.
kSentLoginAddress = re.compile(re.escape(LoginAt("@")).replace("@", "([A-Za-z0-9_-]{43})") +
                               "&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256")


def Basic(name, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{name}:{password}".encode()).decode()}


class AuthLiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        UseSettings(kOwnLogin)
        cls.instance = Shared.instance
        cls.namespace = Shared.namespace
        cls.namespace_missing = Shared.namespace_missing
        if cls.instance is not None:
            cls.base = f"http://127.0.0.1:{cls.instance.http_port}/"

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

    def test_secrets_from_another_host(self):
        if self.namespace_missing:
            SkipOrFail(self, f"no network namespace: {self.namespace_missing}")
        plain = f"http://{PeerNamespace.kHost}:{self.instance.http_port}"
        # The site's certificate names localhost: the name travels in the
        # handshake and picks it, and curl checks it against the chain file.
        tls = f"https://localhost:{Shared.tls_port}"
        tls_options = ["--resolve", f"localhost:{Shared.tls_port}:{PeerNamespace.kHost}", "--cacert",
                       str(Shared.folder / "chain.pem")]
        basic = ["-u", f"anna:{kPasswords['anna']}"]
        form = ["--data", urllib.parse.urlencode({"username": "anna", "password": kPasswords["anna"]})]
        grant = "grant_type=client_credentials"
        cases = [
            # name, curl options, path, status over TLS
            ("no credentials", [], "/one.bin", 401),
            ("Basic credentials", basic, "/one.bin", 200),
            ("form login", form, f"/{kLoginPrefix}/form", 303),
            ("token request", ["--data", f"{grant}&client_id=svcapp&client_secret={kClientSecret}"], "/auth/token",
             200),
            ("client secret by Basic", ["--data", grant, "-u", f"svcapp:{kClientSecret}"], "/auth/token", 200),
        ]
        for name, options, path, tls_status in cases:
            with self.subTest(name):
                head, body = self.FromNamespace(options, plain + path)
                self.assertRegex(head, r"^HTTP/1\.1 403 ")
                self.assertIn("allow_plain_secrets", body)
                self.assertNotRegex(head.lower(), r"\n(www-authenticate|set-cookie: rauth)")
            with self.subTest(name, over="TLS"):
                head, body = self.FromNamespace([*tls_options, *options], tls + path)
                self.assertRegex(head, rf"^HTTP/1\.1 {tls_status} ", body)
                lines = head.lower().split("\n")
                if tls_status == 401:
                    challenge = [line.split(":", 1)[1].strip() for line in head.split("\n")
                                 if line.lower().startswith("www-authenticate:")]
                    self.assertEqual(len(challenge), 1, head)
                    self.assertRegex(challenge[0], kChallenge)
                elif tls_status == 303:
                    self.assertIn(f"location: {tls}/".lower(), lines)
                    cookie = next(line for line in lines if line.startswith("set-cookie: rauth="))
                    attributes = [part.strip() for part in cookie.split(";")[1:]]
                    self.assertEqual([word for word in ("secure", "httponly", "samesite=lax") if word in attributes],
                                     ["secure", "httponly", "samesite=lax"], cookie)
                elif path == "/one.bin":
                    self.assertEqual(body.encode("latin-1"), kFile)
                else:
                    self.assertRegex(body, r'"access_token":"[^"]+"')
        # Over loopback the same credentials open the file.
        self.assertEqual(self.instance.Fetch("GET", "/one.bin", Basic("anna", kPasswords["anna"]))[0], 200)

    def FromNamespace(self, options, address):
        """Head and body of one curl request from the namespace."""
        result = self.namespace.Run(["curl", "-s", "-i", "--max-time", "20", *options, address], text=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        return head.decode("latin-1").replace("\r\n", "\n"), body.decode("latin-1")

class OutsideLoginLiveTest(unittest.TestCase):
    """The same instance with its logins at another site."""

    @classmethod
    def setUpClass(cls):
        UseSettings(kOutsideLogin)
        cls.instance = Shared.instance

    def setUp(self):
        missing = MissingPeer()
        if missing:
            SkipOrFail(self, missing)

    def assertSignedOut(self, headers):
        cookies = SetCookies(headers)
        for name in ("rauth", "cauth"):
            self.assertRegex(cookies.get(name, ""), rf"^{name}=;.*(Max-Age=0|Expires=Thu, 01 Jan 1970)", cookies)

    def assertSentToLogin(self, headers, address):
        """ADDRESS is the login address with a fresh state nonce, which the
        HttpOnly login-state cookie carries too."""
        sent = kSentLoginAddress.fullmatch(address)
        self.assertIsNotNone(sent, address)
        cookie = SetCookies(headers).get("oauth_state", "")
        self.assertRegex(cookie, rf"^oauth_state={sent.group(1)}; Path=/; HttpOnly; Max-Age=600; SameSite=Lax$")

    def test_requests_without_a_user_go_to_the_login_address(self):
        actions = '<request><get-user/></request>'
        cases = [
            # name, request (method, path, headers, body), status
            ("path", ("GET", "/one.bin", {}, None), 307),
            ("path and query", ("GET", "/docs/a~b.htm?q=>1&r=%20", {}, None), 307),
            ("actions request", ("POST", "/solve", {"Content-Type": "text/xml"}, actions), 200),
            ("wrong password", ("GET", "/one.bin", Basic("anna", "wrong"), None), 307),
        ]
        nonces = set()
        for name, request, expected in cases:
            with self.subTest(name):
                status, headers, body = self.instance.Fetch(*request)
                self.assertEqual(status, expected, body)
                self.assertIsNone(Header(headers, "www-authenticate"))
                self.assertSignedOut(headers)
                if status == 307:
                    address = Header(headers, "location")
                else:
                    forward = re.fullmatch(r'<response auth="false" forward="([^"]*)"/>', body.decode())
                    self.assertIsNotNone(forward, body)
                    address = forward.group(1).replace("&amp;", "&")
                self.assertSentToLogin(headers, address)
                nonces.add(kSentLoginAddress.fullmatch(address).group(1))
        self.assertEqual(len(nonces), len(cases), "a nonce served twice")
        # A caller with a user is not sent away.
        status, _, body = self.instance.Fetch("GET", "/one.bin", Basic("anna", kPasswords["anna"]))
        self.assertEqual((status, body == kFile), (200, True))

    def test_logout_goes_to_the_logout_address(self):
        status, headers, body = self.instance.Fetch(
            "POST", f"/{kLoginPrefix}/form", {"Content-Type": "application/x-www-form-urlencoded"},
            urllib.parse.urlencode({"username": "anna", "password": kPasswords["anna"]}))
        self.assertEqual(status, 303, body)
        rauth = SetCookies(headers)["rauth"].split(";", 1)[0]
        self.assertEqual(self.instance.Fetch("GET", "/one.bin", {"Cookie": rauth})[0], 200)

        status, headers, _ = self.instance.Fetch("GET", "/logout", {"Cookie": rauth})
        self.assertEqual((status, Header(headers, "location")), (307, kLogoutUri))
        self.assertSignedOut(headers)
        # The login token went with the logout: its cookie leads to the login.
        status, headers, _ = self.instance.Fetch("GET", "/one.bin", {"Cookie": rauth})
        self.assertEqual(status, 307)
        self.assertSentToLogin(headers, Header(headers, "location"))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""login, logout and change-password posted to a real instance on a cluster
of its own: the reply bytes, the cookies, the stored password digest, and
which credentials work afterwards."""
import base64
import pathlib
import re
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, PasswordDigest, SetCookies, UserRows  # noqa: E402

kPasswords = {"anna": "Anna-pass 1", "bert": "Bert-pass 1", "boss": "Boss-pass 1", "cyril": "Cyril-pass 1",
              "emil": "Emil-pass 1", "fero": "Fero-pass 1"}
kKeys = {"anna": 3, "bert": 4, "boss": 5, "cyril": 6, "emil": 8, "fero": 9}
kUsers = UserRows([(key, name, kPasswords[name], 1, name.title()) for name, key in kKeys.items()])
kAdmin = "UPDATE rt_users SET p_admin = true WHERE pdk = 5"
# fero's sessions are encrypted and need the code by SMS.
kSecondFactor = "UPDATE rt_users SET sms_auth = 'Y', mobile = '+420600100200' WHERE pdk = 9"
# A password the database refuses to store.
kRefused = "Refused-pass 1"
kCheck = f"ALTER TABLE rt_users ADD CONSTRAINT no_refused CHECK (password <> '{PasswordDigest(kRefused)}')"
kLoginPrefix = "signin"
kFile = b"only for users"
# An encrypted session's reply carries its digest.
kOk = re.compile(r'^<response session="ok" lasts="30" database="PGSQL"(?: digest="[^"]+")? single="false">(.*)</response>$',
                 re.S)
kExpired = "Expires=Thu, 01 Jan 1970 00:00:00 GMT"


def Basic(name, password):
    token = base64.b64encode(f"{name}:{password}".encode()).decode()
    return {"Authorization": f"Basic {token}", "Content-Type": "text/xml"}


class Shared:
    instance = None


def setUpModule():
    if MissingPeer():
        return
    Shared.instance = LiveInstance(cfg_lines=["allowguest=false", f"authprefix={kLoginPrefix}", "default_auth=basic",
                                              "authuri=", "logouturi="],
                                   files={"one.bin": kFile})
    try:
        Shared.instance.Start([kUsers, kAdmin, kSecondFactor, kCheck])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None


class LoginActionsTest(unittest.TestCase):
    def setUp(self):
        if Shared.instance is None:
            SkipOrFail(self, MissingPeer())
        self.instance = Shared.instance

    def Solve(self, body, headers):
        """The actions' reply inside the response element, and the Set-Cookie values by name."""
        status, answer_headers, answer = self.instance.Fetch("POST", "/solve", {"Content-Type": "text/xml", **headers},
                                                             body.encode())
        self.assertEqual(status, 200, answer)
        match = kOk.match(answer.decode())
        self.assertIsNotNone(match, answer)
        return match.group(1), SetCookies(answer_headers)

    def LoginCookie(self, name):
        status, headers, body = self.instance.Fetch(
            "POST", f"/{kLoginPrefix}/form", {"Content-Type": "application/x-www-form-urlencoded"},
            urllib.parse.urlencode({"username": name, "password": kPasswords[name]}))
        self.assertEqual(status, 303, body)
        return SetCookies(headers)["rauth"].split(";", 1)[0]

    def FileStatus(self, headers):
        return self.instance.Fetch("GET", "/one.bin", headers)[0]

    def EventuallyStatus(self, headers, wanted):
        """The file's status once it is WANTED, or the last one after 30 s (a reload of the users may be due)."""
        deadline = time.monotonic() + 30
        status = self.FileStatus(headers)
        while status != wanted and time.monotonic() < deadline:
            time.sleep(0.2)
            status = self.FileStatus(headers)
        return status

    def StoredDigest(self, name):
        return self.instance.Query(f"SELECT password FROM rt_users WHERE pdk = {kKeys[name]}")

    def test_login_reports_the_session(self):
        reply, cookies = self.Solve("<request><login/><uuid/></request>", Basic("cyril", kPasswords["cyril"]))
        match = re.match(r'^<login type="ok" session="([0-9a-f]{16})" lang="[^"<&]*" auth=""/><uuid', reply)
        self.assertIsNotNone(match, reply)
        cookie = re.match(r"^csession=([0-9a-f]+);", cookies["csession"]).group(1)
        self.assertEqual(int(match.group(1), 16), int(cookie, 16))

    def test_login_without_an_sms_service_closes_the_session(self):
        """The instance has no SMS service that can send: the login fails and its session is gone."""
        reply, _ = self.Solve("<request><login/></request>", Basic("fero", kPasswords["fero"]))
        match = re.match(r'^<login type="error" session="([0-9a-f]{16})" salt="([A-Za-z0-9+/]{11}=)" lang="[^"]*" '
                         r'auth="sms" detail="SMS sluzba neni spustena"/>$', reply)
        self.assertIsNotNone(match, reply)
        self.assertEqual(len(base64.b64decode(match.group(2))), 8)
        status, _, answer = self.instance.Fetch("POST", "/solve", {"Content-Type": "text/xml",
                                                                   **Basic("fero", kPasswords["fero"])},
                                                f'<request session="{match.group(1)}"><uuid/></request>'.encode())
        self.assertEqual((status, answer.decode()), (200, '<response session="terminated" single="false"></response>'))

    def test_logout_clears_cookies_and_revokes_the_token(self):
        rauth = self.LoginCookie("cyril")
        self.assertEqual(self.FileStatus({"Cookie": rauth}), 200)
        reply, cookies = self.Solve("<request><logout/></request>", {"Cookie": rauth})
        self.assertEqual(reply, '<logout type="ok"/>')
        # Secure goes out on TLS connections only.
        self.assertEqual(cookies["rauth"], f"rauth=; Path=/; HttpOnly; {kExpired}; SameSite=Lax")
        self.assertEqual(cookies["cauth"], f"cauth=; Path=/; {kExpired}; SameSite=Lax")
        self.assertEqual(self.FileStatus({"Cookie": rauth}), 401)
        # partially="true": the session ends, the token stays.
        rauth = self.LoginCookie("cyril")
        reply, cookies = self.Solve('<request><logout partially="true"/></request>', {"Cookie": rauth})
        self.assertEqual(reply, '<logout type="ok"/>')
        self.assertNotIn("rauth", cookies)
        self.assertEqual(self.FileStatus({"Cookie": rauth}), 200)

    def test_change_password(self):
        anna_token = self.LoginCookie("anna")
        other_token = self.LoginCookie("anna")
        digest = PasswordDigest("Digest-pass 1")
        bad = "<change-password type=\"error\" detail=\"Pri provadeni doslo k chybe\"><error number=\"1002105\""
        cases = [
            # name, caller headers, action, reply (a prefix for the flushed form), user, stored password afterwards
            ("bad id", Basic("anna", kPasswords["anna"]), '<change-password id="abc" new="x"/>',
             '<change-password type="error" detail="Nerozpoznane ID uzivatele"/>', "anna", kPasswords["anna"]),
            ("wrong old", Basic("anna", kPasswords["anna"]), '<change-password old="nope" new="x"/>',
             '<change-password type="error" detail="Nespravne puvodni heslo"/>', "anna", kPasswords["anna"]),
            ("own id still needs old", Basic("anna", kPasswords["anna"]), '<change-password id="3" new="x"/>',
             '<change-password type="error" detail="Nespravne puvodni heslo"/>', "anna", kPasswords["anna"]),
            ("a clerk for another", Basic("bert", kPasswords["bert"]), '<change-password id="3" new="x"/>',
             '<change-password status="error" detail="Nemate patricna opravneni"/>', "anna", kPasswords["anna"]),
            ("malformed digest", Basic("boss", kPasswords["boss"]),
             f'<change-password id="4" new="{digest[:-1]}x" hash="true"/>', bad, "bert", kPasswords["bert"]),
            ("short digest", Basic("boss", kPasswords["boss"]),
             f'<change-password id="4" new="{digest[:-2]}" hash="true"/>', bad, "bert", kPasswords["bert"]),
            ("TRUE is a plain password", Basic("boss", kPasswords["boss"]),
             '<change-password id="4" new="Bert-pass 2" hash="TRUE"/>', '<change-password type="ok"/>', "bert",
             "Bert-pass 2"),
            ("an administrator without old", Basic("boss", kPasswords["boss"]),
             f'<change-password id="4" new="{digest}" hash="true"/>', '<change-password type="ok"/>', "bert",
             "Digest-pass 1"),
            ("own, by a login token", {"Cookie": anna_token},
             f'<change-password old="{kPasswords["anna"]}" new="Anna &quot;&lt;&amp; 2"/>',
             '<change-password type="ok"/>', "anna", 'Anna "<& 2'),
        ]
        for name, headers, action, expected, user, password in cases:
            with self.subTest(name):
                reply, _ = self.Solve(f"<request>{action}</request>", headers)
                self.assertTrue(reply.startswith(expected), reply)
                self.assertEqual(self.StoredDigest(user), PasswordDigest(password))
                self.assertEqual(self.EventuallyStatus(Basic(user, password), 200), 200)
        self.assertIn("1002108", self.instance.LogText())
        # The old passwords are refused, the caller's token is kept and the
        # user's other token is not.
        self.assertEqual(self.EventuallyStatus(Basic("anna", kPasswords["anna"]), 401), 401)
        self.assertEqual(self.EventuallyStatus(Basic("bert", kPasswords["bert"]), 401), 401)
        self.assertEqual(self.FileStatus({"Cookie": anna_token}), 200)
        self.assertEqual(self.FileStatus({"Cookie": other_token}), 401)

    def test_password_store_edges(self):
        boss = Basic("boss", kPasswords["boss"])
        # Two changes at once both finish; one of them is stored and works.
        replies = {}

        def change(password):
            replies[password], _ = self.Solve(f'<request><change-password id="8" new="{password}"/></request>', boss)

        threads = [threading.Thread(target=change, args=(password,)) for password in ("Emil-one 2", "Emil-two 2")]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        self.assertEqual(replies, {p: '<change-password type="ok"/>' for p in ("Emil-one 2", "Emil-two 2")})
        stored = self.StoredDigest("emil")
        winner = next(p for p in ("Emil-one 2", "Emil-two 2") if PasswordDigest(p) == stored)
        self.assertEqual(self.EventuallyStatus(Basic("emil", winner), 200), 200)

        # A save the database refuses changes neither the row nor the cache.
        reply, _ = self.Solve(f'<request><change-password id="8" new="{kRefused}"/></request>', boss)
        self.assertTrue(reply.startswith('<change-password type="error" detail="Pri provadeni doslo k chybe"><error'),
                        reply)
        self.assertEqual(self.StoredDigest("emil"), PasswordDigest(winner))
        self.assertEqual(self.FileStatus(Basic("emil", winner)), 200)
        self.assertEqual(self.FileStatus(Basic("emil", kRefused)), 401)


if __name__ == "__main__":
    unittest.main()

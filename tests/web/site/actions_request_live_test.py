#!/usr/bin/python3
"""Actions requests posted to a real instance on a cluster of its own: the
reply element's session status for each way a caller comes (a body that is
no XML, Basic credentials, a session the server does not know, a cookie of
a gone session, a guest), whether the actions ran, and the log-entry lines
of requests whose actions did not run; and the server information, as XML
and as JSON, asked without credentials."""
import base64
import json
import subprocess
import pathlib
import re
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, SetCookies, UserRows  # noqa: E402

kPassword = "Anna-pass 1"
kUsers = UserRows([(3, "anna", kPassword, 1, "Anna")])
kOk = re.compile(r'^<response session="ok" lasts="30" database="PGSQL" single="false">(.*)</response>$', re.S)
kUuid = re.compile(r'<uuid[^>]*>')


def Basic(name, password):
    token = base64.b64encode(f"{name}:{password}".encode()).decode()
    return {"Authorization": f"Basic {token}", "Content-Type": "text/xml"}


class Shared:
    instance = None


def setUpModule():
    if MissingPeer():
        return
    Shared.instance = LiveInstance(cfg_lines=["allowguest=true"])
    try:
        Shared.instance.Start([kUsers])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None


class ActionsRequestTest(unittest.TestCase):
    def setUp(self):
        if Shared.instance is None:
            SkipOrFail(self, MissingPeer())
        self.instance = Shared.instance
        self.anna = Basic("anna", kPassword)

    def Post(self, body, headers):
        status, answer_headers, answer = self.instance.Fetch("POST", "/solve", headers, body)
        self.assertEqual(status, 200, answer)
        return answer_headers, answer.decode()

    def test_session_status_of_each_caller(self):
        # An id the server never issued, as the request names it.
        unknown = "1234abcd5678ef90"
        cases = [
            # name, body, extra headers, expected reply, whether the actions ran
            ("no xml", "this is no <xml", {}, r'^<response session="no-xml" single="false">'
             r'<error number="1002000"[^>]*/></response>$', False),
            ("basic", "<request><uuid/></request>", {}, kOk.pattern, True),
            ("unknown session", f'<request session="{unknown}"><uuid/><log-entry data="gone-{unknown}"/></request>',
             {}, r'^<response session="terminated" single="false"><log-entry status="ok"/></response>$', False),
            ("gone cookie", "<request><uuid/></request>", {"Cookie": f"csession={unknown}"}, kOk.pattern, True),
        ]
        for name, body, extra, expected, ran in cases:
            with self.subTest(name):
                headers, reply = self.Post(body, {**self.anna, **extra})
                self.assertRegex(reply, expected)
                self.assertEqual(bool(kUuid.search(reply)), ran, reply)
                if ran:
                    # A new session: never the id the client named.
                    cookie = SetCookies(headers).get("csession", "")
                    self.assertRegex(cookie, r"^csession=[0-9a-f]+; Path=/; HttpOnly; SameSite=Lax$")
                    self.assertNotIn(unknown, cookie)
        self.assertIn(f"gone-{unknown}", self.instance.LogText())

    def test_a_session_serves_its_next_request(self):
        headers, reply = self.Post("<request><uuid/></request>", self.anna)
        cookie = SetCookies(headers)["csession"].split(";", 1)[0]
        session = cookie.split("=", 1)[1]
        for name, body, extra in [("cookie", "<request><uuid/></request>", {"Cookie": cookie}),
                                  ("attribute", f'<request session="{session}"><uuid/></request>', {})]:
            with self.subTest(name):
                headers, reply = self.Post(body, {**self.anna, **extra})
                self.assertRegex(reply, kOk.pattern)
                self.assertRegex(reply, kUuid.pattern)
                self.assertNotIn("csession", SetCookies(headers))

    def test_a_guest_runs_nothing(self):
        _, reply = self.Post('<request><uuid/><log-entry data="guest-line"/></request>',
                             {"Content-Type": "text/xml"})
        self.assertEqual(reply, '<response session="unspecified" single="false"></response>')
        self.assertNotIn("guest-line", self.instance.LogText())

    def test_single_sign_on_is_named_in_the_reply(self):
        """Under authentication "single" the ok form says so; the setting
        goes back afterwards."""
        self.instance.SetCfg(["authentication=header,cookie,oauth,single"])
        self.instance.Restart()
        try:
            _, reply = self.Post("<request><uuid/></request>", self.anna)
        finally:
            self.instance.SetCfg(["authentication=header,cookie,oauth"])
            self.instance.Restart()
        self.assertRegex(reply, r'^<response session="ok" lasts="30" database="PGSQL" single="true"><uuid')


class ServerInfoTest(unittest.TestCase):
    def setUp(self):
        if Shared.instance is None:
            SkipOrFail(self, MissingPeer())
        self.instance = Shared.instance

    def test_xml_or_json_as_asked(self):
        cases = [
            # name, query, JSON answer
            ("no parameter", "", False),
            ("xml in capitals", "?output=XML", False),
            ("json", "?output=json", True),
            ("other parameters only", "?x=json", False),
        ]
        for name, query, is_json in cases:
            with self.subTest(name):
                status, headers, body = self.instance.Fetch("GET", f"/serverinfo{query}")
                self.assertEqual(status, 200, body)
                if is_json:
                    info = json.loads(body)
                    self.assertEqual(info["default_auth"], "BASIC", body)
                    self.assertIn("build", info)
                    self.assertIn("supported_auth", info)
                else:
                    # xmllint reads it as a well-formed document.
                    checked = subprocess.run(["xmllint", "--xpath", "string(/server-info/@default-auth)", "-"],
                                             input=body, capture_output=True, timeout=30)
                    self.assertEqual((checked.returncode, checked.stdout.strip()), (0, b"BASIC"), body)
                    self.assertRegex(body.decode(), r'^<server-info build="[^"]+" library="[^"]+" master="[^"]*" '
                                     r'supported-auth="[^"]*" default-auth="BASIC"/>$')


if __name__ == "__main__":
    unittest.main()

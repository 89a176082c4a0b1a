#!/usr/bin/python3
"""send-request posted to a real instance on a cluster of its own, against
the outgoing HTTP client's loopback fixture: an XML answer embedded as
markup, server-authentication profiles written with SQL (Basic, a stored
bearer, none) seen in the echoed head, an OAuth profile whose token comes
from the real provider (scripts/peers/oauth_provider.sh, when it runs), the
connection's source address taken from the web connection ("[ip]", the
instance also listening on 127.0.0.2) and from the request's host name
("[hostname]"), and loopback refused once allow_local_requests is off."""
import base64
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import http.client

kRoot = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(kRoot / "tests" / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, UserRows  # noqa: E402

kPassword = "Anna-pass 1"
kUsers = UserRows([(3, "anna", kPassword, 1, "Anna"), (4, "ada", kPassword, 1, "Ada")])
# ada may drop the instance's cached tokens.
kAdministrator = "UPDATE rt_users SET p_admin = true WHERE pdk = 4"
kFixture = kRoot / "tests" / "server_core" / "net" / "http_fixture.py"
kProviderUrl = os.environ.get("VANTOREL_OAUTH_PROVIDER_URL", "")
kProviderCa = os.environ.get("VANTOREL_OAUTH_PROVIDER_CA", "")
# basic, token and none: the three server-authentication kinds; provider: a
# client-credentials profile of the provider, its secret in the body.
kProfiles = (
    "INSERT INTO rt_xprfl (pdk, head_name, head_type, head_url, head_pk, head_usrid, head_pssw, head_dmn, "
    "head_lgtur, head_lgnsrv, body_usrid, body_pssw, body_pblc, body_prvt, xc_del, xc_arch) VALUES "
    "(1, 'basic', 'b', '', '', 'svc', 'svc-pw', '', '', '', '', '', '', '', false, false), "
    "(2, 'token', 't', '', '', 'stored-bearer', '', '', '', '', '', '', '', '', false, false), "
    "(3, 'none', 'n', '', '', '', '', '', '', '', '', '', '', '', false, false), "
    f"(4, 'provider', 'o', '{kProviderUrl}/o/token/', 'vt-cc', '', '', '', '', '', '', 'cc-secret&=1', '', '', false, "
    "false)")
kReply = re.compile(r'^<response session="ok"[^>]*>(.*)</response>$', re.S)


class Fixture:
    """The loopback fixture on 127.0.0.1: its port and the log of its connections."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="vantorel-send-")
        self.log = pathlib.Path(self.folder.name) / "fixture.log"
        self.process = subprocess.Popen(["/usr/bin/python3", str(kFixture), str(self.log)], stdout=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline()
        if not line.startswith("port "):
            self.Stop()
            raise AssertionError(f"the fixture did not start: {line!r}")
        self.port = int(line.split()[1])

    def Connections(self):
        return self.log.read_text(encoding="latin-1").count("#conn\n") if self.log.exists() else 0

    def Stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.folder.cleanup()


class Shared:
    instance = None
    fixture = None


def setUpModule():
    if MissingPeer():
        return
    Shared.fixture = Fixture()
    if kProviderCa:
        # The instance verifies the provider's certificate with the test CA.
        os.environ["SSL_CERT_FILE"] = kProviderCa
    Shared.instance = LiveInstance(cfg_lines=["allowguest=false", "allow_local_requests=true",
                                              "ips=127.0.0.1,127.0.0.2"])
    try:
        Shared.instance.Start([kUsers, kAdministrator, kProfiles])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None
    if Shared.fixture is not None:
        Shared.fixture.Stop()
        Shared.fixture = None


class SendRequestLiveTest(unittest.TestCase):
    def setUp(self):
        if Shared.instance is None:
            SkipOrFail(self, MissingPeer())
        self.instance = Shared.instance
        self.base = f"http://127.0.0.1:{Shared.fixture.port}"

    def Post(self, actions, address="127.0.0.1", host=None, user="anna"):
        """The content of the reply to an actions request with ACTIONS from USER, sent to the instance at ADDRESS
        with the Host line HOST."""
        token = base64.b64encode(f"{user}:{kPassword}".encode()).decode()
        headers = {"Authorization": f"Basic {token}", "Content-Type": "text/xml"}
        connection = http.client.HTTPConnection(address, self.instance.http_port, timeout=60)
        try:
            connection.putrequest("POST", "/solve", skip_host=True)
            connection.putheader("Host", host or f"{address}:{self.instance.http_port}")
            body = f"<request>{actions}</request>".encode()
            for name, value in {**headers, "Content-Length": str(len(body))}.items():
                connection.putheader(name, value)
            connection.endheaders(body)
            answer = connection.getresponse()
            text = answer.read().decode()
        finally:
            connection.close()
        self.assertEqual(answer.status, 200, text)
        match = kReply.match(text)
        self.assertIsNotNone(match, text)
        return match.group(1)

    def test_an_xml_answer_goes_in_as_markup(self):
        body = "%3Cr%20a%3D%22%26amp%3B%22%3E%3Cb%2F%3E%3C%2Fr%3E"
        reply = self.Post(f'<send-request id="x" output="xml" url="{self.base}/typed?type=text/xml&amp;body={body}"/>')
        self.assertEqual(reply, '<send-request type="ok" id="x" coded="xml" http-state="200" content-type="text/xml" '
                         'size="21"><r a="&amp;"><b/></r></send-request>')

    def test_profiles_written_with_sql_authorize_the_request(self):
        cases = [
            # authentication, the Authorization line the fixture must see, or None for none
            ('authentication="server" profile="basic"', "Basic " + base64.b64encode(b"svc:svc-pw").decode()),
            ('authentication="server" profile="token"', "Bearer stored-bearer"),
            ('authentication="server" profile="none"', None),
        ]
        for attributes, authorization in cases:
            with self.subTest(attributes):
                reply = self.Post(f'<send-request url="{self.base}/echo" {attributes}/>')
                self.assertTrue(reply.startswith('<send-request type="ok" coded="txt" http-state="200"'), reply)
                lines = re.findall(r"^Authorization: (.*)$", reply, re.M)
                self.assertEqual(lines, [authorization] if authorization else [], reply)

    def test_an_oauth_profile_gets_its_token_from_the_provider(self):
        if not kProviderUrl:
            SkipOrFail(self, "the OAuth provider is not running (scripts/peers/oauth_provider.sh)")
        send = f'<send-request url="{self.base}/echo" authentication="oauth" profile="provider"/>'
        reply = self.Post(send)
        self.assertTrue(reply.startswith('<send-request type="ok" coded="txt" http-state="200"'), reply)
        bearers = re.findall(r"(?m)^Authorization: Bearer ([A-Za-z0-9]{10,})$", reply)
        self.assertEqual(len(bearers), 1, reply)
        self.assertNotIn("cc-secret", reply)
        # The token is cached: the next request carries it again. refresh-bearer
        # drops it (an administrator's), once; the request after fetches a new one.
        self.assertIn(f"Authorization: Bearer {bearers[0]}", self.Post(send))
        self.assertEqual(self.Post('<refresh-bearer profile="provider"/>', user="ada"),
                         '<refresh-bearer type="ok" count="1"/>')
        self.assertEqual(self.Post('<refresh-bearer profile="provider"/>', user="ada"),
                         '<refresh-bearer type="ok" count="0"/>')
        renewed = re.findall(r"(?m)^Authorization: Bearer ([A-Za-z0-9]{10,})$", self.Post(send))
        self.assertEqual(len(renewed), 1)
        self.assertNotEqual(renewed[0], bearers[0])

    def test_the_source_address_comes_from_the_web_connection_or_the_host_name(self):
        cases = [
            # source, the instance's address the request goes to, its Host line, the address the fixture sees
            ("[ip]", "127.0.0.2", None, "127.0.0.2"),
            ("[ip]", "127.0.0.1", None, "127.0.0.1"),
            ("[hostname]", "127.0.0.1", "127.0.0.3:80", "127.0.0.3"),
        ]
        for source, address, host, seen in cases:
            with self.subTest(source=source, address=address):
                reply = self.Post(f'<send-request url="{self.base}/peer" source="{source}"/>', address, host)
                self.assertRegex(reply, f'^<send-request type="ok" coded="txt" http-state="200"[^>]*>{seen}</')

    def test_loopback_is_refused_without_the_setting(self):
        try:
            self.instance.SetCfg(["allow_local_requests=false"])
            self.instance.Restart()
            before = Shared.fixture.Connections()
            for host in ("127.0.0.1", "localhost"):
                with self.subTest(host):
                    reply = self.Post(f'<send-request url="http://{host}:{Shared.fixture.port}/ok"/>')
                    self.assertEqual(reply, '<send-request type="error" detail="Refused request to a local address '
                                     f'of host {host}"/>')
            self.assertEqual(Shared.fixture.Connections(), before)
        finally:
            self.instance.SetCfg(["allow_local_requests=true"])
            self.instance.Restart()


if __name__ == "__main__":
    unittest.main()

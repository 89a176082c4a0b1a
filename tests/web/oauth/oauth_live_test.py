#!/usr/bin/python3
"""The token endpoint of a real instance on a cluster of its own (started by
scripts/run.sh against the program of the build tree in VANTOREL_RUN_BUILD):
two users and two client registrations written with SQL, the grants asked
with curl and with a real OAuth client (Debian's python3-authlib). The code
flow needs a user bound by a login, which the unit tests cover with fakes."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import DemoRun, FreePort, MissingPeer, NewVarFolder, SkipOrFail, StopCluster, kRoot  # noqa: E402

kUsers = (
    "INSERT INTO rt_users (pdk, userid, password, role, displayname, email, mobile, sms_auth, impersonate_as, "
    "xc_del, xc_arch) VALUES "
    "(2, 'svc', repeat('00', 64), 2, 'Service \"S\" \\ x', 'svc@example.org', '', 'N', '', false, false), "
    "(3, 'anna', repeat('00', 64), 1, 'Anna', 'anna@example.org', '', 'N', '', false, false)")
# svcapp: a service client with a secret, refresh tokens and a template;
# open: one without a secret.
kRegistrations = (
    "INSERT INTO rt_xoathr (pdk, hdr_clnid, hdr_clnscr, hdr_rdrur, hdr_addt, hdr_type, hdr_rfrs, hdr_allscp, "
    "hdr_tstur, hdr_bsz, hdr_vldt, hdr_user, xc_del, xc_arch) VALUES "
    "(1, 'svcapp', 's3cret', 'https://app.example/cb', '\"name\":\"%NAME%\",\"id\":%ID%', 'r', true, true, true, "
    "32, 600, 2, false, false), "
    "(2, 'open', '', 'https://app.example/cb', '', 'r', false, true, false, 32, 600, 2, false, false)")
kScopes = "INSERT INTO rt_xoathr_scps_scp (psk, tak, tdk, vl_) VALUES (31, 1, 1, 'read'), (32, 1, 1, '2'), " \
          "(33, 2, 2, 'read')"


def Start(var, port, http_port, output):
    demo = DemoRun(var, port, http_port, output)
    # 1000097: the database works; 1011009: the site listens.
    if not demo.WaitForLog(r"\b1000097\b") or not demo.WaitForLog(r"\b1011009\b"):
        demo.Kill()
        raise AssertionError(f"the instance did not start:\n{demo.Text()}")
    return demo


class OAuthLiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = None
        cls.var = None
        if MissingPeer():
            return
        cls.var = NewVarFolder()
        cls.port = FreePort()
        cls.http_port = FreePort()
        instance = cls.var / "instance"
        (instance / "www").mkdir(parents=True)
        (instance / "demo.cfg").write_text(
            "dsn=vantorel\n"
            f"daddir={kRoot}/data/definitions/\n"
            f"port={cls.http_port}\nips=127.0.0.1\nsport=0\ncertsource=none\nhostname=*\n"
            f"webroot={instance}/www/\n")
        (instance / "demo.cfg").chmod(0o600)
        cls.output = cls.var.parent / f"{cls.var.name}.out"
        # The first start installs the databases; the users and registrations
        # written then are loaded by the second.
        cls.demo = Start(cls.var, cls.port, cls.http_port, cls.output)
        for statement in (kUsers, kRegistrations, kScopes):
            cls.Sql(statement)
        cls.demo.Interrupt()
        cls.demo.Kill()
        cls.demo = Start(cls.var, cls.port, cls.http_port, cls.output)

    @classmethod
    def Sql(cls, statement):
        # The password travels in the environment, never on a command line.
        environment = dict(os.environ, PGPASSWORD=(cls.var / "pg.password").read_text().strip())
        result = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", str(cls.port),
                                 "-U", "vantorel_admin", "-d", "vantorel_demo", "-c", statement],
                                env=environment, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"{statement}\n{result.stderr}")

    @classmethod
    def tearDownClass(cls):
        if cls.demo is not None:
            cls.demo.Interrupt()
            cls.demo.Kill()
        if cls.var is not None:
            StopCluster(cls.var)
            shutil.rmtree(cls.var, ignore_errors=True)
            if cls.output.exists():
                cls.output.unlink()

    def setUp(self):
        missing = MissingPeer()
        if missing:
            SkipOrFail(self, missing)

    def Token(self, body, *options):
        """Status and body of a POST of BODY to the token endpoint."""
        with tempfile.TemporaryDirectory() as folder:
            body_file = pathlib.Path(folder, "body")
            result = subprocess.run(["curl", "-s", "-o", str(body_file), "-w", "%{http_code} %{content_type}",
                                     "--data-binary", body, *options,
                                     f"http://127.0.0.1:{self.http_port}/auth/token"],
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            status, _, content_type = result.stdout.partition(" ")
            return int(status), content_type, body_file.read_text()

    def test_grants_and_their_failures_with_curl(self):
        secret = "client_id=svcapp&client_secret=s3cret"
        cases = [
            # name, body, curl options, error (None: a token)
            ("secret in the body", "grant_type=client_credentials&" + secret, [], None),
            ("secret by Basic", "grant_type=client_credentials", ["-u", "svcapp:s3cret"], None),
            ("password grant", "grant_type=password&username=svcapp&password=s3cret", [], None),
            ("no registered secret", "grant_type=client_credentials&client_id=open&client_secret=&redirect_uri=x", [],
             "invalid_grant"),
            ("wrong secret", "grant_type=client_credentials&client_id=svcapp&client_secret=s3cres&redirect_uri=x", [],
             "invalid_grant"),
            ("unknown client", "grant_type=client_credentials&client_id=nobody&client_secret=x&redirect_uri=x", [],
             "invalid_grant"),
            ("unregistered scope", "grant_type=client_credentials&scope=write&" + secret, [], "invalid_scope"),
            ("unknown grant type", "grant_type=implicit&" + secret, [], "unsupported_grant_type"),
            ("bad escape", "grant_type=client_credentials&scope=%zz&" + secret, [], "invalid_request"),
            ("value too long", "grant_type=client_credentials&scope=" + "a" * 4097 + "&" + secret, [],
             "invalid_request"),
            ("unknown code", "grant_type=authorization_code&code=x&redirect_uri=x&" + secret, [], "invalid_grant"),
        ]
        for name, body, options, error in cases:
            with self.subTest(name):
                status, content_type, text = self.Token(body, *options)
                self.assertTrue(content_type.startswith("application/json"), content_type)
                if error is not None:
                    self.assertEqual((status, text), (400, json.dumps({"error": error}, separators=(",", ":"))))
                    continue
                self.assertEqual(status, 200, text)
                self.assertRegex(text, r'^\{"access_token":"[^"]+","token_type":"Bearer","expires_in":600,'
                                       r'"scope":"[^"]*","refresh_token":"[^"]+","name":"[^}]*","id":2\}$')
                token = json.loads(text)
                self.assertEqual(sorted(token["scope"].split(" ")), ["2", "read"])
                self.assertEqual(token["name"], 'Service "S" \\ x')

    def test_refresh_renews_once(self):
        status, _, text = self.Token("grant_type=client_credentials&scope=read&client_id=svcapp&client_secret=s3cret")
        self.assertEqual(status, 200, text)
        refresh = json.loads(text)["refresh_token"]
        body = ["grant_type=refresh_token&client_id=svcapp&client_secret=s3cret&scope=read&redirect_uri=x",
                "--data-urlencode", f"refresh_token={refresh}"]
        status, _, renewed = self.Token(*body)
        self.assertEqual(status, 200, renewed)
        self.assertNotEqual(json.loads(renewed)["refresh_token"], refresh)
        self.assertEqual(self.Token(*body)[2], '{"error":"invalid_grant"}')

    def test_a_real_client(self):
        try:
            from authlib.integrations.requests_client import OAuth2Session, OAuthError
        except ImportError as missing:
            SkipOrFail(self, f"python3-authlib: {missing}")
        endpoint = f"http://127.0.0.1:{self.http_port}/auth/token"
        for method in ("client_secret_basic", "client_secret_post"):
            with self.subTest(method), OAuth2Session("svcapp", "s3cret", token_endpoint_auth_method=method,
                                                     scope="read") as client:
                token = client.fetch_token(endpoint, grant_type="client_credentials")
                self.assertEqual((token["token_type"], token["scope"], token["expires_in"]), ("Bearer", "read", 600))
                self.assertTrue(token["access_token"])
        with OAuth2Session("svcapp", "wrong", scope="read") as client, self.assertRaises(OAuthError) as refused:
            client.fetch_token(endpoint, grant_type="client_credentials", redirect_uri="x")
        self.assertEqual(refused.exception.error, "invalid_grant")


if __name__ == "__main__":
    unittest.main()

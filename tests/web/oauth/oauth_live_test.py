#!/usr/bin/python3
"""The OAuth endpoints of a real instance on a cluster of its own (started by
scripts/run.sh against the program of the build tree in VANTOREL_RUN_BUILD):
two users and two client registrations written with SQL, the grants asked
with curl and with a real OAuth client (Debian's python3-authlib), which
also runs the code flow with the test as the user's browser."""
import base64
import hashlib
import http.client
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import Header, LiveInstance, UserRows  # noqa: E402

kPasswords = {"svc": "Svc-pass 1", "anna": "Anna-pass 1", "root": "Root-pass 1"}
kUsers = UserRows([(2, "svc", kPasswords["svc"], 2, 'Service "S" \\ x'), (3, "anna", kPasswords["anna"], 1, "Anna"),
                   (4, "root", kPasswords["root"], 1, "Root")])
# root administers the registrations.
kAdmin = "UPDATE rt_users SET p_admin = true WHERE pdk = 4"
kRedirect = "https://app.example/cb"
# svcapp: a service client with a secret, refresh tokens and a template,
# whose redirect address must match; open: one without a secret; webapp: a
# client users grant codes to, anna among them for "read" and her role 1
# only (a bearer token opens requests only with a role among its scopes);
# rotor and doomed: service clients whose registrations save-document
# changes.
kRegistrations = (
    "INSERT INTO rt_xoathr (pdk, hdr_clnid, hdr_clnscr, hdr_rdrur, hdr_addt, hdr_type, hdr_rfrs, hdr_allscp, "
    "hdr_tstur, hdr_bsz, hdr_vldt, hdr_user, xc_del, xc_arch) VALUES "
    f"(1, 'svcapp', 's3cret', '{kRedirect}', '\"name\":\"%NAME%\",\"id\":%ID%', 'r', true, true, true, "
    "32, 600, 2, false, false), "
    f"(2, 'open', '', '{kRedirect}', '', 'r', false, true, false, 32, 600, 2, false, false), "
    f"(3, 'webapp', 'w3bsecret', '{kRedirect}', '\"id\":%ID%', 'c', true, true, true, 32, 600, 0, false, false), "
    "(4, 'rotor', 'r0tor-1', '', '', 'r', false, true, false, 32, 600, 2, false, false), "
    "(5, 'doomed', 'd00med', '', '', 'r', false, true, false, 32, 600, 2, false, false)")
kScopes = "INSERT INTO rt_xoathr_scps_scp (psk, tak, tdk, vl_) VALUES (31, 1, 1, 'read'), (32, 1, 1, '2'), " \
          "(33, 2, 2, 'read'), (34, 3, 3, 'read'), (35, 3, 3, 'write'), (36, 3, 3, '1')"
kGrantees = ("INSERT INTO rt_users_oauth (psk, tak, tdk, oauth_profile, oauth_negative) VALUES (1, 3, 3, 3, false)",
             "INSERT INTO rt_users_oauth_scopes (psk, tak, tdk, oauth_scope) VALUES (1, 1, 3, 34), (2, 1, 3, 36)")
kFile = b"x" * 1024


def S256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


class OAuthLiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.instance = None
        # Every password, secret, code and token the run sends: none may
        # reach the instance's log.
        cls.secrets = set(kPasswords.values()) | {"s3cret", "w3bsecret", "r0tor-1", "r0tor-2", "d00med"}
        if MissingPeer():
            return
        cls.instance = LiveInstance(cfg_lines=["allowguest=false", "debug_web_services=true"], files={"one.bin": kFile})
        try:
            cls.instance.Start([kUsers, kAdmin, kRegistrations, kScopes, *kGrantees])
        except BaseException:
            cls.instance.Remove()
            raise
        cls.http_port = cls.instance.http_port

    @classmethod
    def tearDownClass(cls):
        if cls.instance is None:
            return
        cls.instance.Stop()
        text = cls.instance.LogText()
        cls.instance.Remove()
        leaked = sorted(secret for secret in cls.secrets if secret and secret in text)
        if leaked:
            raise AssertionError(f"the log holds {leaked}")

    def setUp(self):
        missing = MissingPeer()
        if missing:
            SkipOrFail(self, missing)

    def Authorize(self, query, user="anna"):
        """Status and Location of the authorization endpoint asked by USER's
        browser with QUERY (a dict or a ready query text)."""
        if not isinstance(query, str):
            query = urllib.parse.urlencode(query, quote_via=urllib.parse.quote)
        status, headers, _ = self.instance.Fetch(
            "GET", "/auth/authorize?" + query,
            {"Authorization": "Basic " + base64.b64encode(f"{user}:{kPasswords[user]}".encode()).decode()})
        return status, Header(headers, "location")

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
            text = body_file.read_text()
            if status == "200":
                answer = json.loads(text)
                self.secrets.update({answer.get("access_token"), answer.get("refresh_token")})
            return int(status), content_type, text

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

    def test_the_code_flow_with_a_real_client(self):
        try:
            from authlib.integrations.requests_client import OAuth2Session, OAuthError
        except ImportError as missing:
            SkipOrFail(self, f"python3-authlib: {missing}")
        authorize = self.instance.Url("/auth/authorize")
        endpoint = self.instance.Url("/auth/token")

        def Session(method, scope="read 1"):
            return OAuth2Session("webapp", "w3bsecret", token_endpoint_auth_method=method, scope=scope,
                                 redirect_uri=kRedirect, code_challenge_method="S256")

        def Grant(client, verifier):
            """The test as the user's browser: the Location the endpoint sends it to."""
            url, state = client.create_authorization_url(authorize, code_verifier=verifier)
            status, location = self.Authorize(urllib.parse.urlsplit(url).query)
            self.assertEqual(status, 307, location)
            self.assertTrue(location.startswith(kRedirect + "?code="), location)
            self.secrets.update(urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)["code"])
            return location, state

        for method in ("client_secret_basic", "client_secret_post"):
            with self.subTest(method), Session(method) as client:
                verifier = "v" * 20 + method + "-._~" + "0" * 20
                self.secrets.add(verifier)
                location, state = Grant(client, verifier)
                token = client.fetch_token(endpoint, authorization_response=location, state=state,
                                           code_verifier=verifier)
                self.secrets.update({token["access_token"], token["refresh_token"]})
                self.assertEqual((token["token_type"], sorted(token["scope"].split()), token["id"]),
                                 ("Bearer", ["1", "read"], 3))
                # The same code again.
                with self.assertRaises(OAuthError) as refused:
                    client.fetch_token(endpoint, authorization_response=location, state=state, code_verifier=verifier)
                self.assertEqual(refused.exception.error, "invalid_grant")

                renewed = client.refresh_token(endpoint, refresh_token=token["refresh_token"])
                self.secrets.update({renewed["access_token"], renewed["refresh_token"]})
                self.assertNotEqual(renewed["access_token"], token["access_token"])
                # A token whose scopes name no role opens nothing.
                with Session(method, "read") as reader:
                    verifier = "r" * 43
                    location, state = Grant(reader, verifier)
                    reading = reader.fetch_token(endpoint, authorization_response=location, state=state,
                                                 code_verifier=verifier)
                    self.secrets.update({reading["access_token"], reading["refresh_token"]})
                cases = [
                    # name, Authorization, status
                    ("renewed token", "Bearer " + renewed["access_token"], 200),
                    ("wrong token", "Bearer " + renewed["access_token"][:-2] + "xx", 401),
                    ("no token", None, 401),
                    ("the token before its renewal", "Bearer " + token["access_token"], 401),
                    ("token without a role", "Bearer " + reading["access_token"], 401),
                ]
                for name, authorization, expected in cases:
                    with self.subTest(name):
                        headers = {"Authorization": authorization} if authorization else {}
                        status, _, body = self.instance.Fetch("GET", "/one.bin", headers)
                        self.assertEqual((status, body if status == 200 else kFile), (expected, kFile))

        with Session("client_secret_basic") as client:
            location, state = Grant(client, "w" * 43)
            with self.assertRaises(OAuthError) as refused:
                client.fetch_token(endpoint, authorization_response=location, state=state, code_verifier="W" * 43)
            self.assertEqual(refused.exception.error, "invalid_grant")

    def test_authorization_redirects_with_curl(self):
        verifier = "u" * 43
        base = {"response_type": "code", "client_id": "webapp", "redirect_uri": kRedirect, "scope": "read"}
        cases = [
            # name, query (added to base), what the Location's query holds
            ("state with & and blank", {"state": "a&b c", "code_challenge": S256(verifier),
                                        "code_challenge_method": "S256"}, {"state": ["a&b c"]}),
            ("plain method", {"state": "s", "code_challenge": verifier, "code_challenge_method": "plain"},
             {"error": ["invalid_request"], "state": ["s"]}),
            ("no method", {"code_challenge": verifier}, {"error": ["invalid_request"]}),
            ("another redirect address", {"redirect_uri": kRedirect + "2"}, {"error": ["invalid_request"]}),
            ("scope not granted to the user", {"scope": "write"}, {"error": ["invalid_scope"]}),
            ("unregistered scope", {"scope": "admin"}, {"error": ["invalid_scope"]}),
        ]
        for name, query, expected in cases:
            with self.subTest(name):
                status, location = self.Authorize({**base, **query})
                self.assertEqual(status, 307, location)
                self.assertTrue(location.startswith(kRedirect + "?"), location)
                held = urllib.parse.parse_qs(urllib.parse.urlsplit(location).query, keep_blank_values=True)
                self.secrets.update(held.get("code", []))
                if "error" not in expected:
                    self.assertRegex(held.get("code", [""])[0], r"^[A-Za-z0-9_-]{64}$")
                    del held["code"]
                self.assertEqual(held, expected)
        status, _ = self.Authorize({**base, "client_id": "nobody"})
        self.assertEqual(status, 400)

    def test_code_redemptions_with_curl(self):
        verifier = "c" * 43
        right = {"grant_type": "authorization_code", "client_id": "webapp", "client_secret": "w3bsecret",
                 "redirect_uri": kRedirect, "code_verifier": verifier}
        cases = [
            # name, challenge bound to the code, changes to the token request, error (None: a token)
            ("right", True, {}, None),
            ("another client's id", True, {"client_id": "svcapp", "client_secret": "s3cret"}, "invalid_grant"),
            ("another redirect address", True, {"redirect_uri": kRedirect + "/x"}, "invalid_grant"),
            ("no redirect address", True, {"redirect_uri": None}, "invalid_request"),
            ("wrong secret", True, {"client_secret": "w3bsecres"}, "invalid_grant"),
            ("no verifier", True, {"code_verifier": None}, "invalid_grant"),
            ("wrong verifier", True, {"code_verifier": "d" * 43}, "invalid_grant"),
            ("verifier without a challenge", False, {}, "invalid_grant"),
            ("no challenge, no verifier", False, {"code_verifier": None}, None),
        ]
        for name, challenged, changes, error in cases:
            with self.subTest(name):
                query = {"response_type": "code", "client_id": "webapp", "redirect_uri": kRedirect, "scope": "read"}
                if challenged:
                    query.update(code_challenge=S256(verifier), code_challenge_method="S256")
                status, location = self.Authorize(query)
                self.assertEqual(status, 307, location)
                code = urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)["code"][0]
                self.secrets.add(code)
                fields = {key: value for key, value in {**right, "code": code, **changes}.items() if value is not None}
                status, _, text = self.Token(urllib.parse.urlencode(fields))
                if error is None:
                    self.assertEqual(status, 200, text)
                    self.assertEqual(json.loads(text)["id"], 3)
                else:
                    self.assertEqual((status, text), (400, json.dumps({"error": error}, separators=(",", ":"))))

    def Solve(self, request):
        """The actions' reply to REQUEST posted by root (role 1, who may change every document, an administrator)."""
        status, _, answer = self.instance.Fetch(
            "POST", "/solve",
            {"Content-Type": "text/xml",
             "Authorization": "Basic " + base64.b64encode(f"root:{kPasswords['root']}".encode()).decode()},
            f"<request>{request}</request>".encode())
        self.assertEqual(status, 200, answer)
        return answer.decode()

    def GrantStatus(self, client, secret):
        return self.Token(f"grant_type=client_credentials&client_id={client}&client_secret={secret}&redirect_uri=x")[0]

    def test_a_changed_registration_applies_to_the_next_grant(self):
        # Each registration is read (and kept) by a grant before it changes;
        # the demo's registrations are neither erasable nor removable (the
        # server suite's OAuthRegistrationChangesLive erases and removes).
        for client, secret in (("rotor", "r0tor-1"), ("doomed", "d00med")):
            self.assertEqual(self.GrantStatus(client, secret), 200)
        cases = [
            # name, request, the reply as a pattern, grants after it: (client, secret, status)
            ("a new secret saved",
             '<save-document><x_oauth_registr dkey="4"><hdr_clnscr changed="true">r0tor-2</hdr_clnscr>'
             '</x_oauth_registr></save-document>',
             r'^<response [^>]*><save-result type="ok" doc-type="x_oauth_registr" dkey="4"',
             [("rotor", "r0tor-1", 400), ("rotor", "r0tor-2", 200)]),
            ("a registration marked deleted",
             '<save-document><x_oauth_registr dkey="5"><xc_del changed="true">1</xc_del></x_oauth_registr>'
             '</save-document>', r'^<response [^>]*><save-result type="ok" doc-type="x_oauth_registr" dkey="5"',
             [("doomed", "d00med", 400)]),
        ]
        for name, request, reply, grants in cases:
            with self.subTest(name):
                self.assertRegex(self.Solve(request), reply)
                for client, secret, status in grants:
                    self.assertEqual(self.GrantStatus(client, secret), status, (client, secret))

    def test_grants_open_no_database_session(self):
        body = "grant_type=client_credentials&scope=read&client_id=svcapp&client_secret=s3cret"
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=30)

        def Grant():
            connection.request("POST", "/auth/token", body=body, headers=headers)
            answer = connection.getresponse()
            text = answer.read().decode()
            self.assertEqual(answer.status, 200, text)
            token = json.loads(text)
            self.secrets.update({token["access_token"], token["refresh_token"]})

        # The sessions the main database has counted: each backend hands its
        # count in at the end of its first transaction, this query's own
        # session among them once it has answered.
        sessions = "SELECT sessions FROM pg_stat_database WHERE datname = current_database()"
        started = ("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                   "AND pid <> pg_backend_pid() AND backend_start > '{}'::timestamptz")
        try:
            Grant()
            before = int(self.instance.Query(sessions))
            mark = self.instance.Query("SELECT clock_timestamp()")
            for _ in range(1000):
                Grant()
        finally:
            connection.close()
        # The two queries before the grants, nothing else; and no backend
        # the instance opened since is still about.
        self.assertEqual(int(self.instance.Query(sessions)), before + 2)
        self.assertEqual(self.instance.Query(started.format(mark)), "0")

    def test_an_unauthorised_api_request_is_logged_without_its_secrets(self):
        query = urllib.parse.urlencode({"password": "pw-in-query-1", "code": "code-in-query-1",
                                        "access_token": "token-in-query-1"})
        body = urllib.parse.urlencode({"client_secret": "secret-in-body-1", "refresh_token": "refresh-in-body-1",
                                       "code_verifier": "verifier-in-body-1"})
        self.secrets.update({"pw-in-query-1", "code-in-query-1", "token-in-query-1", "secret-in-body-1",
                             "refresh-in-body-1", "verifier-in-body-1", "cookie-value-1"})
        status, _, _ = self.instance.Fetch("POST", "/api/service/anything?" + query,
                                           {"Content-Type": "application/x-www-form-urlencoded",
                                            "Cookie": "rauth=cookie-value-1"}, body)
        self.assertEqual(status, 401)
        self.assertRegex(self.instance.LogText(), r"\b1000198\b")


if __name__ == "__main__":
    unittest.main()

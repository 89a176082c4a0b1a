#!/usr/bin/python3
"""Registration links answered by a real instance on a cluster of its own,
with the registrations written with SQL: the refused ids, the look-up that
fails, the answer and deny pages (served from the web root, redirected, or
none), a one-use link used twice and by two callers at once, a user who
cannot be bound, a login registration whose login token later logs the
caller in, and request parameters that stay text. Statements are logged by
the cluster, so that a test can tell which calls reached the database."""
import pathlib
import shutil
import sys
import tempfile
import threading
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import Header, LiveInstance, SetCookies, UserRows  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from demo_browser_test import Browser, MissingBrowser  # noqa: E402

# Anna holds the administrator's role; Rolf's role is beyond the role
# count, so he cannot be bound.
kUsers = UserRows([(3, "anna", "Anna-pass 1", 1, "Anna"), (5, "rolf", "Rolf-pass 1", 99, "Rolf")])
kFiles = {"done.htm": "<html>done page</html>", "deny.htm": "<html>deny page</html>",
          "welcome.htm": "<html><body><p id=\"welcome\">welcome page</p></body></html>",
          "show.vnp": '<!--# print("result=", $inter{"result"}, " xml=", $inter{"xml"}); -->'}


class Shared:
    instance = None
    next_ref = 0


def setUpModule():
    if MissingPeer():
        return
    Shared.instance = LiveInstance(cfg_lines=["allowguest=true"], files=kFiles)
    try:
        Shared.instance.Start([kUsers, "ALTER DATABASE vantorel_demo SET log_statement = 'all'"])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None


def Quoted(text):
    return "NULL" if text is None else "'" + str(text).replace("'", "''") + "'"


class RegistrationFixture(unittest.TestCase):
    """Writes registrations and reads what became of them; holds no test."""

    def setUp(self):
        if Shared.instance is None:
            SkipOrFail(self, MissingPeer())
        self.instance = Shared.instance

    def Register(self, request="<request><uuid/></request>", uid=3, count=None, response=None, deny=None,
                 response_absolute=False, deny_absolute=False, what="r", parameters=None, deleted=False, login=None):
        """Writes one registration; answers its reference."""
        Shared.next_ref += 1
        ref = f"{Shared.next_ref:032x}"
        self.instance.Sql(
            "INSERT INTO tblregister (ref, uid, typ, cnt, till, pars, resp, deldt, optroles, req, denypage, login, "
            "what, resp_red, deny_red, impersonate, dt) VALUES ("
            f"'{ref}', {uid}, 'test', {'NULL' if count is None else count}, NULL, {Quoted(parameters)}, "
            f"{Quoted(response)}, {'now()' if deleted else 'NULL'}, NULL, {Quoted(request)}, {Quoted(deny)}, "
            f"{'NULL' if login is None else login}, '{what}', {str(response_absolute).lower()}, "
            f"{str(deny_absolute).lower()}, NULL, now())")
        return ref

    def Scalar(self, query):
        """The first column of the first row, as psql prints it."""
        return self.instance.Query(query)

    def Statements(self):
        return (self.instance.var / "pg" / "server.log").read_text(errors="replace")

    def Get(self, query, headers=None):
        return self.instance.Fetch("GET", f"/request?{query}", headers)


class RegistrationLinkTest(RegistrationFixture):
    def test_ids_that_are_no_registration_id_reach_no_database(self):
        cases = [("no id", "x=1"), ("33 characters", "RID=" + "a" * 33), ("31 characters", "RID=" + "a" * 31),
                 ("not hexadecimal", "rid=" + "g" * 32), ("empty", "RID=")]
        for name, query in cases:
            with self.subTest(name):
                before = self.Statements().count("prfindreg")
                status, _, _ = self.Get(query)
                self.assertEqual(status, 400)
                self.assertEqual(self.Statements().count("prfindreg"), before, "no look-up was made")
        # The statement log does show a look-up when one is made.
        before = self.Statements().count("prfindreg")
        self.assertEqual(self.Get("RID=" + "f" * 32)[0], 400, "no such registration, no deny page")
        self.assertGreater(self.Statements().count("prfindreg"), before)

    def test_pages_of_valid_and_invalid_registrations(self):
        port = self.instance.http_port
        cases = [
            # name, registration, status, body, Location
            ("answer page in the web root", dict(response="done.htm"), 200, b"<html>done page</html>", None),
            ("absolute answer page", dict(response="/welcome.htm", response_absolute=True), 303, None,
             f"http://127.0.0.1:{port}/welcome.htm"),
            ("no answer page and no default", dict(), 200, b"", None),
            ("invalid with a deny page", dict(deleted=True, response="done.htm", deny="deny.htm"), 200,
             b"<html>deny page</html>", None),
            ("invalid with an absolute deny page", dict(count=0, deny="deny.htm", deny_absolute=True), 303, None,
             f"http://127.0.0.1:{port}/deny.htm"),
            ("invalid without a deny page", dict(deleted=True, response="done.htm"), 400, None, None),
            ("a page climbing above the root", dict(response="a/../../etc/passwd"), 400, None, None),
            ("a stored request that is no XML", dict(request="<request><uuid>", count=3), 500, None, None),
            ("a valid registration without a request", dict(request=None, count=3), 500, None, None),
        ]
        for name, registration, status, body, location in cases:
            with self.subTest(name):
                ref = self.Register(**registration)
                answer_status, headers, answer = self.Get(f"RID={ref}", {"Host": f"127.0.0.1:{port}"})
                self.assertEqual(answer_status, status, answer)
                if body is not None:
                    self.assertEqual(answer, body)
                self.assertEqual(Header(headers, "location"), location)
                if registration.get("count") == 3:
                    self.assertEqual(self.Scalar(f"SELECT cnt FROM tblregister WHERE ref = '{ref}'"), "3",
                                     "a failed run gives its use back")

    def test_a_script_page_shows_the_outcome(self):
        cases = [
            # The page's language prints a truth value as 1 or 0.
            ("the stored request's reply", dict(response="show.vnp"),
             r'^result=1 xml=<response><uuid type="ok"><value uuid="[0-9A-F-]{36}"/></uuid></response>$'),
            ("a failed request",
             dict(request='<request><save-document><nosuch dkey="5"/></save-document></request>', uid=0,
                  response="show.vnp"),
             r'^result=0 xml=<response><save-result type="error"'),
            ("an invalid registration", dict(deleted=True, deny="show.vnp"), r"^result=0 xml=$"),
        ]
        for name, registration, expected in cases:
            with self.subTest(name):
                status, _, body = self.Get(f"RID={self.Register(**registration)}")
                self.assertEqual(status, 200, body)
                self.assertRegex(body.decode(), expected)

    def test_a_failing_look_up(self):
        ref = self.Register()
        rename = ("DO $$ DECLARE r regprocedure; BEGIN SELECT oid::regprocedure INTO r FROM pg_proc WHERE proname = "
                  "'{0}'; EXECUTE format('ALTER ROUTINE %s RENAME TO {1}', r); END $$")
        self.instance.Sql(rename.format("prfindreg", "prfindreg_away"))
        try:
            status, _, _ = self.Get(f"RID={ref}")
        finally:
            self.instance.Sql(rename.format("prfindreg_away", "prfindreg"))
        self.assertEqual(status, 500)

    def test_a_one_use_link_serves_once_and_keeps_its_use_spent(self):
        ref = self.Register(count=1, response="/welcome.htm", response_absolute=True)
        self.assertEqual(self.Get(f"RID={ref}")[0], 303)
        self.assertEqual(self.Scalar(f"SELECT cnt FROM tblregister WHERE ref = '{ref}'"), "0",
                         "no use given back after the redirect")
        self.assertEqual(self.Get(f"RID={ref}")[0], 400)

    def test_a_user_who_cannot_be_bound_gets_the_use_back(self):
        ref = self.Register(uid=5, count=1, response="done.htm")
        self.assertEqual(self.Get(f"RID={ref}")[0], 403)
        self.assertEqual(self.Scalar(f"SELECT cnt FROM tblregister WHERE ref = '{ref}'"), "1")

    def Invoices(self, note):
        return self.Scalar(f"SELECT count(*) FROM rt_invoice WHERE note = {Quoted(note)}")

    def test_parameters_arrive_as_text(self):
        ref = self.Register(request='<request><save-document><invoice dkey="#i"><note changed="true">[name]</note>'
                            '</invoice></save-document></request>', uid=0, parameters="[name]")
        value = '"/><save-document><invoice dkey="#k"><note changed="true">injected</note></invoice></save-document>'
        status, _, _ = self.Get(f"RID={ref}&name={urllib.parse.quote(value)}")
        self.assertEqual(status, 200)
        self.assertEqual(self.Invoices(value), "1", "the value is the note's text")
        self.assertEqual(self.Invoices("injected"), "0", "and added no save")

    def test_two_callers_of_a_one_use_link_run_it_once(self):
        marker = "ran-once"
        ref = self.Register(request=f'<request><save-document><invoice dkey="#i"><note changed="true">{marker}'
                            '</note></invoice></save-document></request>', uid=0, count=1)
        statuses = []
        start = threading.Barrier(2)

        def Open():
            start.wait()
            statuses.append(self.Get(f"RID={ref}")[0])

        callers = [threading.Thread(target=Open) for _ in range(2)]
        for caller in callers:
            caller.start()
        for caller in callers:
            caller.join(timeout=120)
        self.assertEqual(sorted(statuses), [200, 400])
        self.assertEqual(self.Invoices(marker), "1")

    def test_a_login_registration_logs_the_caller_in_as_its_new_user(self):
        request = ('<request><save-document><invoice dkey="#i"><note changed="true">before</note></invoice>'
                   '<users dkey="#u"><userid changed="true">newbie</userid><password changed="true">Newbie-pass 1'
                   '</password><role changed="true">2</role><displayname changed="true">Newbie</displayname>'
                   '</users><invoice dkey="#j"><note changed="true">after</note></invoice></save-document></request>')
        ref = self.Register(request=request, uid=0, what="l", response="/welcome.htm", response_absolute=True)
        status, headers, answer = self.Get(f"RID={ref}")
        self.assertEqual(status, 303, answer)
        newbie = self.Scalar("SELECT pdk FROM rt_users WHERE userid = 'newbie'")
        self.assertRegex(newbie, r"^[0-9]+$")
        self.assertEqual(self.Scalar(f"SELECT login FROM tblregister WHERE ref = '{ref}'"), newbie,
                         "the users type's save names the login, not the invoice saved after it")
        token = SetCookies(headers).get("rauth", "")
        self.assertRegex(token, r"^rauth=[0-9A-F]{64};")
        # A later request with the token runs as the new user.
        _, _, reply = self.instance.Fetch("POST", "/solve", {"Cookie": token.split(";", 1)[0],
                                                             "Content-Type": "text/xml"},
                                          "<request><uuid/></request>")
        self.assertRegex(reply.decode(), r'^<response session="ok"')


class RegistrationLinkBrowserTest(RegistrationFixture):
    """A link from an e-mail opened in Debian's headless Chromium lands on
    the registration's absolute answer page."""

    def setUp(self):
        missing = MissingPeer() or MissingBrowser()
        if missing or Shared.instance is None:
            SkipOrFail(self, missing or "the instance did not start")
        self.instance = Shared.instance
        profile = tempfile.mkdtemp(prefix="vantorel-chromium.")
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.browser = Browser(profile)
        self.addCleanup(self.browser.Close)
        self.browser.Attach()

    def test_the_link_lands_on_the_answer_page(self):
        ref = self.Register(count=1, response="welcome.htm", response_absolute=True)
        base = f"http://127.0.0.1:{self.instance.http_port}/"
        address, status = self.browser.Navigate(f"{base}request?RID={ref}")
        self.assertFalse(address.startswith("chrome-error:"), address)
        self.assertEqual((address, status), (base + "welcome.htm", 200))
        self.assertTrue(self.browser.Shows("welcome"))
        self.assertEqual(self.Scalar(f"SELECT cnt FROM tblregister WHERE ref = '{ref}'"), "0")


if __name__ == "__main__":
    unittest.main()

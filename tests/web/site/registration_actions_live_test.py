#!/usr/bin/python3
"""get-user and the registration actions posted to a real instance on a
cluster of its own: the replies, a listing whose procedure may not be run,
values of a stored request that stay text, one-use and mutually performing
registrations, and the switch of a caller's account by a login
registration, followed with the cookies a browser keeps."""
import base64
import pathlib
import re
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, SetCookies, UserRows  # noqa: E402

kPasswords = {"anna": "Anna-pass 1", "bert": "Bert-pass 1", "cyril": "Cyril-pass 1", "dana": "Dana-pass 1"}
kKeys = {"anna": 3, "bert": 4, "cyril": 6, "dana": 7}
kUsers = UserRows([(key, name, kPasswords[name], 1, name.title()) for name, key in kKeys.items()])
# anna is the administrator.
kAdmin = "UPDATE rt_users SET p_admin = true WHERE pdk = 3"
kLoginPrefix = "signin"
kFile = b"only for users"
kOk = re.compile(r'^<response session="ok" lasts="30" database="PGSQL"(?: digest="[^"]+")? single="false">(.*)</response>$',
                 re.S)


def Basic(name):
    token = base64.b64encode(f"{name}:{kPasswords[name]}".encode()).decode()
    return {"Authorization": f"Basic {token}"}


class Shared:
    instance = None


def setUpModule():
    if MissingPeer():
        return
    Shared.instance = LiveInstance(cfg_lines=["allowguest=false", f"authprefix={kLoginPrefix}", "default_auth=basic",
                                              "authuri=", "logouturi="],
                                   files={"one.bin": kFile})
    try:
        Shared.instance.Start([kUsers, kAdmin])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None


class RegistrationActionsTest(unittest.TestCase):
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

    def Register(self, name, element):
        """Registers ELEMENT as NAME; answers the reference."""
        reply, _ = self.Solve(f"<request>{element}</request>", Basic(name))
        match = re.match(r'^<register status="ok" ref="([0-9a-f]{32})" register-type="[^"]*"/>$', reply)
        self.assertIsNotNone(match, reply)
        return match.group(1)

    def LoginCookies(self, name):
        """The rauth and csession cookies of a form login followed by one request."""
        status, headers, body = self.instance.Fetch(
            "POST", f"/{kLoginPrefix}/form", {"Content-Type": "application/x-www-form-urlencoded"},
            urllib.parse.urlencode({"username": name, "password": kPasswords[name]}))
        self.assertEqual(status, 303, body)
        rauth = SetCookies(headers)["rauth"].split(";", 1)[0]
        _, cookies = self.Solve("<request><login/></request>", {"Cookie": rauth})
        return rauth, cookies["csession"].split(";", 1)[0]

    def FileStatus(self, cookie):
        return self.instance.Fetch("GET", "/one.bin", {"Cookie": cookie})[0]

    def test_replies_of_the_five_actions(self):
        ref = self.Register("bert", '<register type="a&quot;&lt;&amp;" what="q"><request><uuid/></request></register>')
        cases = [
            # name, caller, request, the reply as a pattern
            ("get-user of an unknown login", "bert", '<get-user userid="nobody"/>',
             r'<user-details type="error" id="-1" detail="Nerozpoznane id"/>'),
            ("get-user by login name", "bert", '<get-user userid="Cyril"/>', r'<user-details type="ok" id="6" .*'),
            ("register without type", "bert", "<register/>",
             r'<register status="error" detail="Nebyl zadan povinny parametr type"/>'),
            ("a login registration of a plain user", "bert", '<register type="t" what="l" login="x"/>',
             r'<register status="error" detail="Nemate patricna opravneni"/>'),
            ("register-list of bert's own", "bert", '<register-list what="q"/>',
             rf'<register-list status="ok"><register ref="{ref}" what="q" uid="4" type="a&quot;&lt;&amp;" .*'
             r'</register-list>'),
            ("register-list of another user", "bert", '<register-list uid="3"/>',
             r'<register-list status="error" detail="Nemate patricna opravneni"/>'),
            ("register-del of another's reference", "cyril", f'<register-del ref="{ref}"/>',
             r'<register-del status="error" detail="Nespravne zadany parametr ref"/>'),
            ("perform-register without id", "cyril", "<perform-register/>",
             r'<perform-register type="error" detail="Chybi atribut id"/>'),
            ("perform-register of kind q", "cyril", f'<perform-register id="{ref}"/>',
             r'<perform-register type="ok"><uuid type="ok"><value uuid="[0-9A-F-]{36}"/></uuid></perform-register>'),
            ("register-del of its own", "bert", f'<register-del ref="{ref}"/>', r'<register-del status="ok"/>'),
            ("perform-register of a deleted one", "cyril", f'<perform-register id="{ref}"/>',
             r'<perform-register type="error" detail="Tato registrace jiz neni platna"/>'),
        ]
        for name, caller, request, reply in cases:
            with self.subTest(name):
                answer, _ = self.Solve(f"<request>{request}<uuid/></request>", Basic(caller))
                self.assertRegex(answer, "^" + reply + "<uuid type=\"ok\">")

    def test_a_listing_whose_procedure_may_not_run(self):
        grants = ("SELECT p.oid::regprocedure AS f, g.grantee FROM pg_proc p JOIN information_schema.role_routine_grants"
                  " g ON g.specific_name = p.proname || '_' || p.oid WHERE p.proname = 'prgetreg' AND "
                  "g.privilege_type = 'EXECUTE' AND g.grantee <> 'vantorel_admin'")
        revoke = ("DO $$ DECLARE r record; BEGIN FOR r IN " + grants +
                  " LOOP EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM %I', r.f, r.grantee); "
                  "EXECUTE format('CREATE TABLE IF NOT EXISTS revoked_grants (f text, grantee text)'); "
                  "INSERT INTO revoked_grants VALUES (r.f::text, r.grantee); END LOOP; END $$")
        self.instance.Sql(revoke)
        try:
            self.assertNotEqual(self.instance.Query("SELECT count(*) FROM revoked_grants"), "0")
            answer, _ = self.Solve("<request><register-list/><uuid/></request>", Basic("anna"))
            self.assertRegex(answer, r'^<register-list status="error" detail="Pri provadeni pozadavku doslo k chybe">'
                             r'(<error [^>]*/>)+</register-list><uuid type="ok">')
            self.assertNotIn("<register ", answer)
        finally:
            self.instance.Sql("DO $$ DECLARE r record; BEGIN FOR r IN SELECT * FROM revoked_grants LOOP "
                              "EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO %I', r.f, r.grantee); END LOOP; "
                              "DROP TABLE revoked_grants; END $$")

    def test_values_arrive_as_text(self):
        ref = self.Register("anna", '<register type="t" what="q"><request><save-document><invoice dkey="#i">'
                            '<note changed="true">[name][unnamed]</note></invoice></save-document></request></register>')
        value = '"/><save-document><invoice dkey="#k"><note changed="true">injected</note></invoice></save-document>'
        answer, _ = self.Solve(f'<request><perform-register id="{ref}"><param name="NAME" value="'
                               f'{value.replace("&", "&amp;").replace("<", "&lt;").replace(chr(34), "&quot;")}"/>'
                               "</perform-register></request>", Basic("bert"))
        self.assertRegex(answer, r'^<perform-register type="ok"><save-result type="ok"')
        self.assertEqual(self.instance.Query(
            "SELECT count(*) FROM rt_invoice WHERE note = '" + value.replace("'", "''") + "'"), "1")
        self.assertEqual(self.instance.Query("SELECT count(*) FROM rt_invoice WHERE note = 'injected'"), "0",
                         "the value added no save")

    def test_two_callers_of_a_one_use_registration(self):
        ref = self.Register("anna", '<register type="t" what="q" count="1"><request><uuid/></request></register>')
        answers = []
        start = threading.Barrier(2)

        def Perform(name):
            start.wait()
            answers.append(self.Solve(f'<request><perform-register id="{ref}"/></request>', Basic(name))[0])

        callers = [threading.Thread(target=Perform, args=(name,)) for name in ("bert", "cyril")]
        for caller in callers:
            caller.start()
        for caller in callers:
            caller.join(timeout=120)
        self.assertEqual(sorted(answer.startswith('<perform-register type="ok">') for answer in answers),
                         [False, True], answers)

    def test_registrations_performing_each_other_meet_the_depth_limit(self):
        refs = [f"{n:032x}" for n in (0xa1, 0xa2)]
        for ref, other in ((refs[0], refs[1]), (refs[1], refs[0])):
            self.instance.Sql(
                "INSERT INTO tblregister (ref, uid, typ, req, what, resp_red, deny_red, dt) VALUES "
                f"('{ref}', 3, 't', '<request><perform-register id=\"{other}\"/></request>', 'q', false, false, now())")
        answer, _ = self.Solve(f'<request><perform-register id="{refs[0]}"/></request>', Basic("bert"))
        self.assertIn('<error type="Prilis mnoho rekurentnich volani"/>', answer)
        self.assertTrue(answer.startswith('<perform-register type="error"'), answer)
        # The server keeps serving.
        answer, _ = self.Solve("<request><uuid/></request>", Basic("bert"))
        self.assertTrue(answer.startswith('<uuid type="ok">'), answer)

    def test_a_login_registration_switches_the_callers_account(self):
        ref = self.Register("anna", '<register type="t" what="l" login="7"/>')
        rauth, csession = self.LoginCookies("cyril")
        self.assertEqual(self.FileStatus(rauth), 200)
        answer, cookies = self.Solve(f'<request><perform-register id="{ref}"/><get-user/></request>',
                                     {"Cookie": f"{rauth}; {csession}"})
        match = re.match(r'^<perform-register type="ok" session="([0-9a-f]{16})" login="7"></perform-register>'
                         r'<user-details type="ok" id="7" userid="dana"', answer)
        self.assertIsNotNone(match, answer)
        new_rauth = cookies["rauth"].split(";", 1)[0]
        self.assertRegex(new_rauth, r"^rauth=[0-9A-F]{64}$")
        self.assertIn("cauth", cookies)
        self.assertEqual(int(cookies["csession"].split("=", 1)[1].split(";", 1)[0], 16), int(match.group(1), 16))
        self.assertEqual(self.FileStatus(rauth), 401, "the old login token is revoked")
        answer, _ = self.Solve("<request><get-user/></request>", {"Cookie": new_rauth})
        self.assertRegex(answer, r'^<user-details type="ok" id="7" userid="dana"')

    def test_a_login_user_that_is_gone_leaves_the_request_unfinished(self):
        self.instance.Sql(f"INSERT INTO rt_users (pdk, userid, password, role, displayname, email, mobile, sms_auth, "
                          "impersonate_as, xc_del, xc_arch) VALUES (9, 'gone', '', 99, 'Gone', '', '', 'N', '', false, "
                          "false)")
        ref = self.Register("anna", '<register type="t" what="l" login="9"/>')
        rauth, csession = self.LoginCookies("bert")
        answer, _ = self.Solve(f'<request><perform-register id="{ref}"/><uuid/></request>',
                               {"Cookie": f"{rauth}; {csession}"})
        self.assertEqual(answer, '<perform-register type="error" detail="Prihlaseni k cilovemu uctu se nezdarilo" '
                         'login="9"></perform-register><uuid status="error" detail="Vase prihlaseni nebylo dokonceno"/>')

    def test_a_prescription_logs_in_as_the_user_it_saved(self):
        request = ('<request><save-document><users dkey="#u"><userid changed="true">newbie</userid>'
                   '<password changed="true">Newbie-pass 1</password><role changed="true">1</role>'
                   '<displayname changed="true">Newbie</displayname></users><invoice dkey="#j">'
                   '<note changed="true">after</note></invoice></save-document></request>')
        ref = self.Register("anna", f'<register type="t" what="l">{request}</register>')
        rauth, csession = self.LoginCookies("bert")
        answer, cookies = self.Solve(f'<request><perform-register id="{ref}"/><get-user/></request>',
                                     {"Cookie": f"{rauth}; {csession}"})
        newbie = self.instance.Query("SELECT pdk FROM rt_users WHERE userid = 'newbie'")
        self.assertRegex(newbie, r"^[0-9]+$")
        self.assertRegex(answer, rf'^<perform-register type="ok" session="[0-9a-f]{{16}}" login="{newbie}" '
                         rf'new-user="{newbie}"><save-result .*</perform-register><user-details type="ok" id="{newbie}"')
        self.assertEqual(self.instance.Query(f"SELECT login FROM tblregister WHERE ref = '{ref}'"), newbie)
        self.assertIn("rauth", cookies)

    def test_a_prescription_saving_no_user_records_no_login(self):
        request = '<request><save-document><invoice dkey="#j"><note changed="true">x</note></invoice></save-document></request>'
        ref = self.Register("anna", f'<register type="t" what="l">{request}</register>')
        rauth, csession = self.LoginCookies("bert")
        answer, _ = self.Solve(f'<request><perform-register id="{ref}"/></request>', {"Cookie": f"{rauth}; {csession}"})
        self.assertRegex(answer, r'^<perform-register type="error" detail="Prihlaseni k cilovemu uctu se nezdarilo">'
                         r'<save-result ')
        self.assertEqual(self.instance.Query(f"SELECT coalesce(login::text, 'none') FROM tblregister WHERE ref = '{ref}'"),
                         "none")


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Settings, general locks, user messages, drafts, set-metadata and
sql-query posted to a real instance on a cluster of its own: one request of
each, the reply bytes read with an XML parser, the stored rows, values
holding quote, less-than and ampersand; and a message wait whose client
goes away leaves the server answering."""
import base64
import pathlib
import re
import socket
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, UserRows  # noqa: E402

kPasswords = {"anna": "Anna-pass 1", "bert": "Bert-pass 1"}
kKeys = {"anna": 3, "bert": 4}
kUsers = UserRows([(key, name, kPasswords[name], 1, name.title()) for name, key in kKeys.items()])
# The canonical customer's rating is a meta field: the installation makes no
# column for it, the application adds its own.
kRatingColumn = "ALTER TABLE rt_customer ADD COLUMN rating numeric(3)"
kOk = re.compile(r'^<response session="ok" lasts="30" database="PGSQL" single="false">(.*)</response>$', re.S)
# Markup in attribute values as the request writes it, and as it reads.
kMarked = "&quot;&lt;&amp;"
kPlain = '"<&'


def ClosingConnections(port):
    """How many of the server's connections on PORT the peer has closed and the server not yet (CLOSE_WAIT)."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = pathlib.Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "08":
                count += 1
    return count


def Basic(name):
    token = base64.b64encode(f"{name}:{kPasswords[name]}".encode()).decode()
    return {"Authorization": f"Basic {token}", "Content-Type": "text/xml"}


class Shared:
    instance = None


def setUpModule():
    if MissingPeer():
        return
    Shared.instance = LiveInstance(cfg_lines=["allowguest=false", "default_auth=basic"])
    try:
        Shared.instance.Start([kUsers, kRatingColumn])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None


class StoredActionsTest(unittest.TestCase):
    def setUp(self):
        if Shared.instance is None:
            SkipOrFail(self, MissingPeer())
        self.instance = Shared.instance

    def Solve(self, name, actions):
        """The actions' reply inside the response element; the whole answer must parse."""
        status, _, answer = self.instance.Fetch("POST", "/solve", Basic(name),
                                                f"<request>{actions}</request>".encode())
        self.assertEqual(status, 200, answer)
        ElementTree.fromstring(answer)
        match = kOk.match(answer.decode())
        self.assertIsNotNone(match, answer)
        return match.group(1)

    def Element(self, reply):
        return ElementTree.fromstring(f"<r>{reply}</r>")

    def test_settings_round_trip(self):
        content = f'<own a="{kMarked}">t &amp; u<inner/></own>'
        self.assertEqual(self.Solve("anna", f'<save-settings type="lay{kMarked}" user="3">{content}</save-settings>'),
                         f'<save-settings type="ok" setting-type="lay{kMarked}" user="3"/>')
        self.assertEqual(self.instance.Query(f"SELECT clxml FROM settings WHERE userid = 3 AND type = 'lay{kPlain}'"),
                         content)
        reply = self.Solve("anna", f'<get-settings type="lay{kMarked}" user="3"/>')
        self.assertEqual(reply, content)
        self.assertEqual(self.Element(reply).find("own").get("a"), kPlain)
        # Another user's setting is not anna's to read.
        self.assertTrue(self.Solve("bert", f'<get-settings type="lay{kMarked}" user="3"/>').startswith(
            '<get-settings type="error"'))

    def test_general_lock_taken_by_one_refused_to_another(self):
        record = f'id="1234567890123456789" doc-type="{"d" * 197}{kMarked}"'
        steps = [
            ("anna", 'lock="true"', f'<general-lock {record} lock="true" status="ok"/>'),
            ("bert", 'lock="true"',
             f'<general-lock {record} lock="true" status="fail" descr="Zaznam zamcen jinym uzivatelem"/>'),
            ("bert", 'lock="query"', f'<general-lock {record} userid="3" lock="True" status="ok"/>'),
            ("anna", 'lock="false"', f'<general-lock {record} lock="false" status="ok"/>'),
            ("bert", 'lock="true"', f'<general-lock {record} lock="true" status="ok"/>'),
            ("bert", 'lock="false"', f'<general-lock {record} lock="false" status="ok"/>'),
        ]
        for name, mode, expected in steps:
            with self.subTest(name=name, mode=mode):
                reply = self.Solve(name, f"<general-lock {record} {mode}/>")
                self.assertEqual(reply, expected)
                self.assertEqual(self.Element(reply).find("general-lock").get("doc-type"), "d" * 197 + kPlain)

    def test_messages_sent_listed_confirmed(self):
        reply = self.Solve("anna", f'<send-message to="4" msg="hi {kMarked}"/>')
        match = re.match(r'^<send-message type="ok" id="(\d+)" to="4" recipient="(?:online|offline)"/>$', reply)
        self.assertIsNotNone(match, reply)
        listed = self.Element(self.Solve("bert", "<get-messages/>"))
        texts = {message.get("id"): message.get("msg") for message in listed.iter() if message.get("msg") is not None}
        self.assertEqual(texts.get(match.group(1)), f'hi {kPlain}', ElementTree.tostring(listed))
        self.assertTrue(self.Solve("bert", f'<confirm-message id="{match.group(1)}"/>').startswith(
            '<confirm-message type="ok"'))

    def test_a_wait_whose_client_goes_leaves_the_server_answering(self):
        # Nothing unconfirmed waits for bert: the request waits for a message.
        for message in self.Element(self.Solve("bert", "<get-messages/>")).iter():
            if message.get("msg") is not None:
                self.Solve("bert", f'<confirm-message id="{message.get("id")}"/>')
        body = b'<request><get-messages wait="60"/></request>'
        head = "".join(f"{key}: {value}\r\n" for key, value in Basic("bert").items())
        client = socket.create_connection(("127.0.0.1", self.instance.http_port), timeout=30)
        client.sendall(f"POST /solve HTTP/1.1\r\nHost: x\r\n{head}Content-Length: {len(body)}\r\n\r\n".encode() +
                       body)
        # The request has been read and waits (it would for a minute).
        time.sleep(1)
        client.close()
        # The wait sees the client gone and the server closes its side: far
        # sooner than the minute, with room for a busy machine.
        deadline = time.monotonic() + 10
        while ClosingConnections(self.instance.http_port) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(ClosingConnections(self.instance.http_port), 0)
        reply = self.Solve("bert", "<get-messages/>")
        self.assertTrue(reply.startswith("<messages"), reply)
        # A message sent now is listed at once.
        sent = re.match(r'^<send-message type="ok" id="(\d+)"', self.Solve("anna", '<send-message to="4" msg="next"/>'))
        self.assertIsNotNone(sent)
        self.assertIn(f'id="{sent.group(1)}"', self.Solve("bert", "<get-messages/>"))

    def test_drafts_saved_listed_read_removed(self):
        key = "k" * 40
        cut = "k" * 32
        content = f'<doc v="{kMarked}">x &amp; y</doc>'
        steps = [
            (f'<save-draft dkey="{key}" type="{"t" * 197}{kMarked}" label="a{kMarked}">{content}</save-draft>',
             f'<save-draft type="ok" user="3" dkey="{cut}"/>'),
            (f'<get-draft dkey="{cut}"/>', f'<get-draft type="ok" user="3" dkey="{cut}">{content}</get-draft>'),
            (f'<remove-draft dkey="{cut}"/>', f'<remove-draft type="ok" user="3" dkey="{cut}"/>'),
        ]
        listed = None
        for action, expected in steps:
            with self.subTest(action=action):
                self.assertEqual(self.Solve("anna", action), expected)
            if listed is None:
                listed = self.Element(self.Solve("anna", "<get-draft-list/>"))
        rows = [(row.get("dkey"), row.get("label"), row.get("type")) for row in listed.iter("row")]
        self.assertEqual(rows, [(cut, f"a{kPlain}", "t" * 197 + kPlain)], ElementTree.tostring(listed))
        self.assertEqual([row.get("dkey") for row in self.Element(self.Solve("anna", "<get-draft-list/>")).iter("row")],
                         [])

    def test_set_metadata(self):
        self.instance.Sql("DELETE FROM rt_customer WHERE pdk = 77")
        self.instance.Sql("INSERT INTO rt_customer (pdk, name, company_no, xc_del, xc_arch, xc_crdt, xc_crtm, xc_chdt, "
                          "xc_chtm, xc_auth, xc_lauth, rating) VALUES (77, 'C', '77', false, false, now(), now(), "
                          "now(), now(), 3, 3, 1)")
        head = '<set-metadata type="error" detail="Transakce nezahajena">'
        cases = [
            ('<meta name="rating" value="42"/>', 'dkey="77"',
             '<set-metadata type="ok"><document dkey="77" name="customer" type="ok"></document></set-metadata>', "42"),
            ('<meta name="rating" value="1\'; --"/>', 'dkey="77"',
             head + '<document dkey="77" name="customer" type="error" detail="Hodnota meta prvku neni platna">'
             '</document></set-metadata>', "42"),
            ('<meta name="rating" value="5"/>', f'dkey="7{kMarked}"',
             head + f'<document dkey="7{kMarked}" name="customer" type="error" detail="Neplatne dkey"/></set-metadata>',
             "42"),
        ]
        for meta, dkey, expected, rating in cases:
            with self.subTest(meta=meta, dkey=dkey):
                reply = self.Solve("anna", f'<set-metadata><document {dkey} type="customer">{meta}</document>'
                                           "</set-metadata>")
                self.assertEqual(reply, expected)
                self.assertEqual(self.instance.Query("SELECT rating::integer FROM rt_customer WHERE pdk = 77"), rating)

    def test_sql_query_refuses_a_batch(self):
        reply = self.Solve("anna", f'<sql-query name="q{kMarked}"><select>select 1; select 2</select></sql-query>'
                                   "<uuid/>")
        element = self.Element(reply)
        result = element.find("sql-query-result")
        self.assertIsNotNone(result, reply)
        self.assertIn("1000214", ElementTree.tostring(result).decode())
        self.assertIsNotNone(element.find("uuid"), "the next action still runs")


if __name__ == "__main__":
    unittest.main()

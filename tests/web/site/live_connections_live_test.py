#!/usr/bin/python3
"""Live connections of a real instance, spoken over raw sockets: who may
open one, the live-users list each live user receives and when, the end of
the live state (a second LIVE, a peer that leaves, the site's stop), the
quiet push when nothing is pending, a live action that turns its connection
live, and compressed pushes."""
import base64
import os
import pathlib
import re
import socket
import sys
import time
import unittest
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, UserRows  # noqa: E402

kPassword = "Live-pass 1"
# anna and bert hold the live right, carl does not.
kUsers = [UserRows([(3, "anna", kPassword, 1, "Anna"), (4, "bert", kPassword, 1, "Bert"),
                    (5, "carl", kPassword, 1, "Carl")]),
          "UPDATE rt_users SET p_live = true WHERE pdk IN (3, 4)"]
# The quiet push comes after this many seconds instead of five minutes.
kPushSeconds = 2
# Generous for a busy machine; a live connection answers in well under it.
kWait = 20


def Basic(name):
    token = base64.b64encode(f"{name}:{kPassword}".encode()).decode()
    return f"Authorization: Basic {token}\r\n"


class Answer:
    def __init__(self, status_line, headers, body):
        self.status_line = status_line
        self.status = int(status_line.split()[-2] if status_line.startswith("LIVE ") else status_line.split()[1])
        self.live = status_line.startswith("LIVE ")
        self.headers = headers
        self.body = body

    def Xml(self):
        coding = self.headers.get("content-encoding", "")
        if coding == "gzip":
            return zlib.decompress(self.body, 16 + zlib.MAX_WBITS).decode()
        if coding == "deflate":
            return zlib.decompress(self.body).decode()
        return self.body.decode()


class LiveClient:
    """One connection; its answers are successive heads and bodies."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=kWait)
        self.pending = b""

    def Send(self, text, body=b""):
        self.socket.sendall(text.encode() + body)

    def Live(self, credentials="", extra=""):
        self.Send(f"LIVE / HTTP/1.1\r\nHost: 127.0.0.1\r\n{credentials}{extra}\r\n")
        return self.Next()

    def _Fill(self, deadline):
        self.socket.settimeout(max(0.05, deadline - time.monotonic()))
        chunk = self.socket.recv(65536)
        if not chunk:
            raise EOFError("closed")
        self.pending += chunk

    def Next(self, wait=kWait):
        deadline = time.monotonic() + wait
        while b"\r\n\r\n" not in self.pending:
            self._Fill(deadline)
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(self.pending) < length:
            self._Fill(deadline)
        body, self.pending = self.pending[:length], self.pending[length:]
        return Answer(lines[0], headers, body)

    def NextList(self, wait=kWait):
        answer = self.Next(wait)
        assert answer.live and answer.status == 200, answer.status_line
        xml = answer.Xml()
        assert xml.startswith("<live-users-list>"), xml
        return xml

    def Quiet(self, seconds):
        """Whether nothing arrives for SECONDS and the connection stays open."""
        self.socket.settimeout(seconds)
        try:
            return self.pending == b"" and self.socket.recv(1, socket.MSG_PEEK) == b"x"
        except socket.timeout:
            return self.pending == b""

    def Closed(self, wait=kWait):
        self.socket.settimeout(wait)
        try:
            while True:
                chunk = self.socket.recv(65536)
                if not chunk:
                    return True
        except (socket.timeout, ConnectionResetError):
            return False

    def Close(self):
        self.socket.close()


def OpenWhenFree(port, name, extra=""):
    """A new live connection of NAME; a connection of an earlier test that
    is still leaving answers 501 for a moment."""
    deadline = time.monotonic() + kWait
    while True:
        client = LiveClient(port)
        answer = client.Live(Basic(name), extra)
        if answer.status != 501 or time.monotonic() > deadline:
            return client, answer
        client.Close()
        time.sleep(0.2)


def ListUntil(client, wanted):
    """The first list for which WANTED holds; lists of changes that came in
    between are passed over (the notifications of several changes may
    arrive as one list or as several)."""
    deadline = time.monotonic() + kWait
    while True:
        xml = client.NextList(max(0.1, deadline - time.monotonic()))
        if wanted(xml):
            return xml


def Online(xml, user_id):
    """The live state of one user in a list: "true"/"false", or None."""
    match = re.search(rf'<user-details type="ok" id="{user_id}"[^>]*? online="(\w+)"', xml)
    return match.group(1) if match else None


def UserElement(xml, user_id):
    match = re.search(rf'<user-details type="ok" id="{user_id}"[^>]*>', xml)
    return match.group(0) if match else ""


class Shared:
    instance = None


def setUpModule():
    if MissingPeer():
        return
    os.environ["VANTOREL_LIVE_PUSH_SECONDS"] = str(kPushSeconds)
    Shared.instance = LiveInstance(cfg_lines=["allowguest=true"])
    try:
        Shared.instance.Start(kUsers)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None


class LiveTest(unittest.TestCase):
    def setUp(self):
        if Shared.instance is None:
            SkipOrFail(self, MissingPeer())
        self.port = Shared.instance.http_port
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.Close()

    def Client(self):
        client = LiveClient(self.port)
        self.clients.append(client)
        return client

    def Open(self, name):
        client, answer = OpenWhenFree(self.port, name)
        self.clients.append(client)
        self.assertEqual((answer.status, answer.live), (200, False), answer.status_line)
        return client

    def test_who_may_go_live(self):
        anna = self.Open("anna")
        anna.NextList()
        cases = [
            # name, credentials, status
            ("anna again elsewhere", Basic("anna"), 501),
            ("without the live right", Basic("carl"), 401),
            ("guest", "", 401),
        ]
        for name, credentials, status in cases:
            with self.subTest(name):
                answer = self.Client().Live(credentials)
                self.assertEqual(answer.status, status, answer.status_line)
                self.assertFalse(answer.live)

    def test_lists_follow_the_live_users(self):
        anna = self.Open("anna")
        first = ListUntil(anna, lambda xml: Online(xml, 4) == "false")
        self.assertEqual(Online(first, 3), "true", first)
        # carl has no live right: no live state at all.
        self.assertRegex(UserElement(first, 5), r'live="false"')
        bert = self.Open("bert")
        both = lambda xml: (Online(xml, 3), Online(xml, 4)) == ("true", "true")  # noqa: E731
        views = {"anna": ListUntil(anna, both), "bert": ListUntil(bert, both)}
        # Each sees its own rights, not the other's.
        for own, other, xml in ((3, 4, views["anna"]), (4, 3, views["bert"])):
            self.assertIn('r_admin="', UserElement(xml, own))
            self.assertNotIn('r_admin="', UserElement(xml, other))

        # A second LIVE ends anna's live state; bert hears of it.
        answer = anna.Live(Basic("anna"))
        self.assertEqual((answer.status, answer.live), (200, False), answer.status_line)
        ListUntil(bert, lambda xml: Online(xml, 3) == "false")
        # She can go live again on the same connection.
        answer = anna.Live(Basic("anna"))
        self.assertEqual(answer.status, 200, answer.status_line)
        ListUntil(anna, lambda xml: Online(xml, 3) == "true")
        ListUntil(bert, lambda xml: Online(xml, 3) == "true")

        # A peer that leaves is cleaned up: bert sees anna gone, and anna can
        # go live on another connection.
        anna.Close()
        self.clients.remove(anna)
        ListUntil(bert, lambda xml: Online(xml, 3) == "false")
        self.Open("anna").NextList()

    def test_quiet_pushes_write_nothing_and_keep_the_connection(self):
        anna = self.Open("anna")
        # Connections of earlier tests may still be leaving: their lists
        # come first.
        while Online(anna.NextList(), 4) != "false":
            pass
        # Several push waits pass with nothing pending.
        self.assertTrue(anna.Quiet(3 * kPushSeconds))
        answer = anna.Live(Basic("anna"))
        self.assertEqual(answer.status, 200, answer.status_line)

    def test_compressed_pushes(self):
        # (the server prefers deflate when both are offered)
        cases = [("gzip, deflate", "deflate"), ("deflate", "deflate"), ("", "")]
        for accepted, coding in cases:
            with self.subTest(accepted):
                extra = f"Accept-Encoding: {accepted}\r\n" if accepted else ""
                client, answer = OpenWhenFree(self.port, "anna", extra)
                self.clients.append(client)
                self.assertEqual(answer.status, 200)
                answer = client.Next()
                self.assertTrue(answer.live)
                xml = answer.Xml()
                self.assertEqual(answer.headers.get("content-encoding", ""), coding)
                self.assertTrue(xml.startswith("<live-users-list>") and xml.endswith("</live-users-list>"), xml)
                self.assertEqual(Online(xml, 3), "true")
                self.assertEqual(client.Live(Basic("anna")).status, 200)

    def test_a_live_action_turns_its_connection_live(self):
        client = self.Client()
        body = b"<request><live/></request>"
        client.Send(f"POST /solve HTTP/1.1\r\nHost: 127.0.0.1\r\n{Basic('anna')}Content-Type: text/xml\r\n"
                    f"Content-Length: {len(body)}\r\n\r\n", body)
        reply = client.Next()
        self.assertEqual((reply.status, reply.live), (200, False))
        self.assertIn('<live type="ok"/>', reply.Xml())
        self.assertEqual(Online(client.NextList(), 3), "true")
        # It is live: a LIVE request on it ends the live state.
        self.assertEqual(client.Live(Basic("anna")).status, 200)
        self.assertEqual(self.Client().Live(Basic("anna")).status, 200)

    def test_a_users_reload_is_not_held_back_by_live_connections(self):
        anna = self.Open("anna")
        anna.NextList()
        # Saving a new user asks for a users reload (1000170 "users loaded" in
        # the log). The reload waits for every user binding, and new bindings wait
        # behind it: anna's waiting connection must give hers up.
        loads = lambda: len(re.findall(r"\b1000170\b", Shared.instance.LogText()))  # noqa: E731
        before = loads()
        body = ('<request><save-document><users dkey="#u"><userid changed="true">dora</userid><password changed="true">'
                'Dora-pass 1</password><role changed="true">1</role><displayname changed="true">Dora Reloaded'
                '</displayname></users></save-document></request>').encode()
        saver = self.Client()
        saver.Send(f"POST /solve HTTP/1.1\r\nHost: 127.0.0.1\r\n{Basic('anna')}Content-Type: text/xml\r\n"
                   f"Content-Length: {len(body)}\r\n\r\n", body)
        reply = saver.Next()
        self.assertEqual(reply.status, 200)
        self.assertIn('<save-result type="ok"', reply.Xml())
        deadline = time.monotonic() + kWait
        while loads() == before and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertGreater(loads(), before, "the users reload waited for the live connection")
        # bert logs in after the reload; anna's connection lives on with it.
        bert = self.Open("bert")
        bert.NextList()
        ListUntil(anna, lambda xml: "Dora Reloaded" in xml and Online(xml, 4) == "true")

class StopTest(unittest.TestCase):
    """Last: the instance's stop ends every live connection at once."""

    def test_the_stop_ends_every_live_connection(self):
        if Shared.instance is None:
            SkipOrFail(self, MissingPeer())
        clients = []
        for name in ("anna", "bert"):
            client, answer = OpenWhenFree(Shared.instance.http_port, name)
            clients.append(client)
            self.assertEqual(answer.status, 200)
        for client in clients:
            client.NextList()
        # The instance stops of its own accord (no kill): its site's stop
        # does not wait for the live connections' five minutes.
        started = time.monotonic()
        code = Shared.instance.demo.Interrupt()
        self.assertIsNotNone(code, "the instance did not stop")
        self.assertLess(time.monotonic() - started, kWait)
        for client in clients:
            self.assertTrue(client.Closed())
            client.Close()
        Shared.instance.demo.Kill()
        Shared.instance.demo = None


if __name__ == "__main__":
    unittest.main()

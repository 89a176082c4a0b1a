#!/usr/bin/python3
"""get-statistics posted to a real instance on a cluster of its own: the
administrator's report of the totals since start and of an hour, under both
names alike, read back as XML; a caller without the right refused."""
import base64
import pathlib
import re
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, UserRows  # noqa: E402

kPassword = "Anna-pass 1"
kUsers = UserRows([(3, "anna", kPassword, 1, "Anna"), (4, "boss", kPassword, 1, "Boss")])
kAdmin = "UPDATE rt_users SET p_admin = true WHERE pdk = 4"
kResponse = re.compile(r"^<response [^>]*>(.*)</response>$", re.S)


def Basic(name):
    token = base64.b64encode(f"{name}:{kPassword}".encode()).decode()
    return {"Authorization": f"Basic {token}", "Content-Type": "text/xml"}


class Shared:
    instance = None


def setUpModule():
    if MissingPeer():
        return
    Shared.instance = LiveInstance()
    try:
        Shared.instance.Start([kUsers, kAdmin])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None


class GetStatisticsLiveTest(unittest.TestCase):
    def setUp(self):
        if Shared.instance is None:
            SkipOrFail(self, MissingPeer())
        self.instance = Shared.instance

    def Actions(self, user, body):
        # A 503 says the instance is still starting (it reads its stored
        # hours first): try again, as a client told so would.
        deadline = time.monotonic() + 60
        while True:
            status, _, answer = self.instance.Fetch("POST", "/solve", Basic(user), f"<request>{body}</request>")
            if status != 503 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(status, 200, answer)
        match = kResponse.match(answer.decode())
        self.assertIsNotNone(match, answer)
        return match.group(1)

    def test_the_administrator_reads_the_totals_since_start(self):
        report = ElementTree.fromstring(self.Actions("boss", "<get-statistics/>"))
        self.assertEqual((report.tag, report.get("id"), report.get("actual"), report.get("complete")),
                         ("statistics", "0", "true", "true"))
        info = report.find("system/systeminfo")
        self.assertIsNotNone(info)
        # The figures are the housekeeping loop's last reading (none yet at
        # the start); the address-space limit is there from the first report.
        self.assertGreaterEqual(int(info.findtext("totalVirtual")), int(info.findtext("availVirtual")))
        self.assertGreater(int(info.findtext("totalVirtual")), 0)
        self.assertEqual(info.findtext("paged"), "0")
        self.assertIsNotNone(report.find("web/cache"))
        self.assertEqual(report.find("mail").get("complete"), "false")

    def test_both_names_answer_an_hour_alike(self):
        hour = 'date="2025-01-06" hour="8"'
        first = self.Actions("boss", f"<get-statistics {hour}/>")
        second = self.Actions("boss", f"<statistics {hour}/>")
        self.assertEqual(first, second)
        report = ElementTree.fromstring(first)
        # An hour no database holds: its own stamp, nothing counted.
        self.assertNotEqual(report.get("id"), "0")
        self.assertEqual((report.get("actual"), report.get("complete")), ("false", "false"))
        self.assertIsNone(report.find("system/systeminfo"))

    def test_a_caller_without_the_right_is_refused(self):
        for body in ("<get-statistics/>", '<statistics date="2025-01-06" hour="8"/>'):
            with self.subTest(body):
                self.assertEqual(self.Actions("anna", body),
                                 '<statistics status="error" detail="Nemate patricna opravneni"/>')


if __name__ == "__main__":
    unittest.main()

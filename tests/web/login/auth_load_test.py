#!/usr/bin/python3
"""What signing in costs a fetch: wrk on loopback with keep-alive fetches a
1 KB file from a real instance with a login cookie, a bearer token and Basic
credentials, and the same file as a guest. The ratios are printed; they are
held to only for a build without sanitizers."""
import base64
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, SetCookies, UserRows  # noqa: E402

kPassword = "Anna-pass 1"
kUsers = UserRows([(2, "svc", "Svc-pass 1", 2, "Service"), (3, "anna", kPassword, 1, "Anna")])
kRegistration = (
    "INSERT INTO rt_xoathr (pdk, hdr_clnid, hdr_clnscr, hdr_rdrur, hdr_addt, hdr_type, hdr_rfrs, hdr_allscp, "
    "hdr_tstur, hdr_bsz, hdr_vldt, hdr_user, xc_del, xc_arch) VALUES "
    "(1, 'svcapp', 's3cret', 'https://app.example/cb', '', 'r', false, true, true, 32, 3600, 2, false, false)")
# A bearer token opens requests only with a role among its scopes: svc's 2.
kScopes = "INSERT INTO rt_xoathr_scps_scp (psk, tak, tdk, vl_) VALUES (31, 1, 1, '2')"
kLeast = 0.9


class AuthLoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.instance = None
        if MissingPeer():
            return
        cls.instance = LiveInstance(cfg_lines=["allowguest=true"], files={"one.bin": b"k" * 1024})
        try:
            cls.instance.Start([kUsers, kRegistration, kScopes])
        except BaseException:
            cls.instance.Remove()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.instance is not None:
            cls.instance.Remove()

    def setUp(self):
        missing = MissingPeer()
        if missing:
            SkipOrFail(self, missing)
        if shutil.which("wrk") is None:
            SkipOrFail(self, "wrk is missing")

    def Rate(self, headers):
        command = ["wrk", "-t", "2", "-c", "16", "-d", "3s"]
        for header in headers:
            command += ["-H", header]
        result = subprocess.run(command + [self.instance.Url("/one.bin")], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        # Every answer must be the file: a refused credential would be fast.
        self.assertNotIn("Non-2xx", result.stdout, result.stdout)
        self.assertNotIn("Socket errors", result.stdout, result.stdout)
        return float(re.search(r"Requests/sec:\s*([\d.]+)", result.stdout).group(1))

    def test_signed_in_fetches_against_a_guest(self):
        status, headers, body = self.instance.Fetch(
            "POST", "/login/form", {"Content-Type": "application/x-www-form-urlencoded"},
            urllib.parse.urlencode({"username": "anna", "password": kPassword}))
        self.assertEqual(status, 303, body)
        rauth = SetCookies(headers)["rauth"].split(";", 1)[0]
        status, _, body = self.instance.Fetch(
            "POST", "/auth/token", {"Content-Type": "application/x-www-form-urlencoded"},
            "grant_type=client_credentials&scope=2&client_id=svcapp&client_secret=s3cret")
        self.assertEqual(status, 200, body)
        bearer = json.loads(body)["access_token"]
        basic = base64.b64encode(f"anna:{kPassword}".encode()).decode()
        cases = [
            # name, headers
            ("login cookie", [f"Cookie: {rauth}"]),
            ("bearer token", [f"Authorization: Bearer {bearer}"]),
            ("Basic credentials", [f"Authorization: Basic {basic}"]),
        ]
        # The server on two processors of its own share, as both kinds of
        # fetch see it.
        cpus = ",".join(str(cpu) for cpu in sorted(os.sched_getaffinity(0))[:2])
        subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(self.instance.demo.ServerPid())], check=True,
                       capture_output=True)
        sanitized = re.search(r"(?m)^VANTOREL_SANITIZE:\w+=\S", pathlib.Path(
            os.environ["VANTOREL_RUN_BUILD"], "CMakeCache.txt").read_text()) is not None
        figures = []
        for name, headers in cases:
            with self.subTest(name):
                # Interleaved, the best of two each: a burst of other work
                # on the machine then hits both.
                ours = guest = 0.0
                for _ in range(2):
                    guest = max(guest, self.Rate([]))
                    ours = max(ours, self.Rate(headers))
                figures.append(f"{name}: {ours:.0f}/s against a guest's {guest:.0f}/s ({ours / guest:.2f})")
                if not sanitized:
                    self.assertGreaterEqual(ours / guest, kLeast, figures[-1])
        print("\n".join(figures), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()

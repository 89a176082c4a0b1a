#!/usr/bin/python3
"""A real instance (scripts/run.sh against the program of the build tree in
VANTOREL_RUN_BUILD, on a cluster of its own) whose site site.test takes its
certificate from ACME, against a pebble of the test's own on loopback: the
instance orders the certificate at start and serves it, and refuses the
registration only when the order fails."""
import os
import pathlib
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import DemoRun, EndDemo, FreePort, MissingPeer, NewVarFolder, SkipOrFail, kRoot  # noqa: E402

kPebbleScript = kRoot / "scripts" / "peers" / "pebble.sh"
kSiteName = "site.test"
kOrderStarts = 1011038
kTlsAlpnChallenge = 1011034
kCertificateWritten = 1011039
kDirectoryUnavailable = 1000184
kCertificateRefused = 1011012
kDatabaseWorks = 1000097
kSiteListening = 1011009


def MissingPebble():
    if shutil.which("pebble") is None or shutil.which("pebble-challtestsrv") is None:
        return "no pebble"
    if shutil.which("openssl") is None or shutil.which("curl") is None:
        return "no openssl or curl"
    return None


def MessageIds(text):
    """The message ids of the instance's output, in order."""
    return [int(found) for found in re.findall(r"\b(10\d{5})\b", text)]


def PemBlocks(text):
    return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n?", text, re.S)


def OpensslField(pem, option):
    """`openssl x509 -noout OPTION` of PEM, without the "name=" in front."""
    result = subprocess.run(["openssl", "x509", "-noout", option, "-nameopt", "RFC2253"], input=pem.encode(),
                            capture_output=True, timeout=30)
    text = result.stdout.decode().strip()
    return text.partition("=")[2] if result.returncode == 0 else ""


class AcmeInstanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = None
        cls.var = None
        cls.pebble_dir = None
        cls.output = None
        missing = MissingPeer() or MissingPebble()
        if missing:
            return
        cls.pebble_dir = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-pebble-instance."))
        cls.challenge_http_port = FreePort()
        cls.challenge_tls_port = FreePort()
        started = subprocess.run(["bash", str(kPebbleScript), "start", str(cls.pebble_dir),
                                  str(cls.challenge_http_port), str(cls.challenge_tls_port), "0", "0"],
                                 capture_output=True, timeout=120)
        if started.returncode != 0:
            shutil.rmtree(cls.pebble_dir, ignore_errors=True)
            raise AssertionError(f"pebble did not start:\n{started.stderr.decode(errors='replace')}")
        cls.pebble = dict(line.split("=", 1) for line in started.stdout.decode().splitlines() if "=" in line)
        cls.var = NewVarFolder()
        cls.port = FreePort()
        cls.http_port = FreePort()
        cls.tls_port = FreePort()
        cls.instance = cls.var / "instance"
        cls.chain = cls.var / "site.pem"
        cls.key = cls.var / "site.key"
        (cls.instance / "www").mkdir(parents=True)
        (cls.instance / "www" / "index.htm").write_text("<html>home</html>\n")

    @classmethod
    def tearDownClass(cls):
        if cls.var is not None:
            EndDemo(cls.demo, cls.var, cls.output)
        if cls.pebble_dir is not None:
            subprocess.run(["bash", str(kPebbleScript), "stop", str(cls.pebble_dir)], capture_output=True)
            shutil.rmtree(cls.pebble_dir, ignore_errors=True)

    def setUp(self):
        missing = MissingPeer() or MissingPebble()
        if missing:
            SkipOrFail(self, missing)

    def Start(self, directory, name):
        """Starts the instance ordering from DIRECTORY; waits until its site listens."""
        config = self.instance / "demo.cfg"
        config.write_text(
            "dsn=vantorel\n"
            f"daddir={kRoot}/data/definitions/\n"
            f"port={self.http_port}\nips=127.0.0.1\nsport={self.tls_port}\nsips=127.0.0.1\n"
            "certsource=letsencrypt\n"
            f"acme_directory={directory}\nacme_contact=admin@site.test\n"
            f"hostname=*\ncerthostname={kSiteName}=>{self.chain},{self.key}\n"
            f"webroot={self.instance}/www/\nhomepage=index.htm\nallowguest=true\n")
        config.chmod(0o600)
        # The order's challenges are answered on the ports pebble validates
        # on, by listeners the order opens for itself; pebble's own TLS is
        # trusted through its CA.
        os.environ.update({"SSL_CERT_FILE": self.pebble["VANTOREL_PEBBLE_CA"],
                           "VANTOREL_DEFAULT_HTTP_PORT": str(self.challenge_http_port),
                           "VANTOREL_DEFAULT_HTTPS_PORT": str(self.challenge_tls_port),
                           "VANTOREL_ACME_POLL_MS": "50"})
        type(self).output = self.var.parent / f"{self.var.name}.{name}.out"
        type(self).demo = DemoRun(self.var, self.port, self.http_port, self.output)
        if not self.demo.WaitForLog(rf"\b{kDatabaseWorks}\b") or not self.demo.WaitForLog(rf"\b{kSiteListening}\b"):
            self.fail(f"the instance did not start:\n{self.demo.Text()}")
        return self.demo.Text()

    def Stop(self):
        self.demo.Interrupt()
        self.demo.Kill()
        type(self).demo = None

    def Management(self, path):
        result = subprocess.run(["curl", "-sf", "--cacert", self.pebble["VANTOREL_PEBBLE_CA"],
                                 self.pebble["VANTOREL_PEBBLE_MANAGEMENT"] + path], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode()

    def test_the_instance_orders_serves_and_refuses_only_a_failed_order(self):
        text = self.Start(self.pebble["VANTOREL_PEBBLE_DIRECTORY"], "pebble")
        ids = MessageIds(text)
        self.assertNotIn(kCertificateRefused, ids, text)
        for wanted in (kOrderStarts, kTlsAlpnChallenge, kCertificateWritten):
            self.assertIn(wanted, ids, text)
        self.assertLess(ids.index(kOrderStarts), ids.index(kTlsAlpnChallenge), text)
        self.assertLess(ids.index(kTlsAlpnChallenge), ids.index(kCertificateWritten), text)
        self.assertEqual(self.key.stat().st_mode & 0o777, 0o600)
        account_keys = list(self.instance.glob("*.key"))
        self.assertEqual(len(account_keys), 1, account_keys)
        self.assertEqual(account_keys[0].stat().st_mode & 0o777, 0o600)

        # The listener serves pebble's certificate for the name, issued by
        # pebble's intermediate; the chain file verifies against its root.
        intermediate = self.Management("/intermediates/0")
        root = self.Management("/roots/0")
        served = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{self.tls_port}", "-servername",
                                 kSiteName, "-showcerts"], input=b"", capture_output=True, timeout=30)
        leaf = PemBlocks(served.stdout.decode(errors="replace"))
        self.assertTrue(leaf, served.stdout.decode(errors="replace") + served.stderr.decode(errors="replace"))
        self.assertEqual(OpensslField(leaf[0], "-issuer"), OpensslField(intermediate, "-subject"))
        self.assertNotEqual(OpensslField(intermediate, "-subject"), "")
        self.assertEqual(leaf[0], PemBlocks(self.chain.read_text())[0])
        with tempfile.TemporaryDirectory() as folder:
            (pathlib.Path(folder) / "root.pem").write_text(root)
            (pathlib.Path(folder) / "intermediate.pem").write_text(intermediate)
            verified = subprocess.run(["openssl", "verify", "-CAfile", f"{folder}/root.pem", "-untrusted",
                                       f"{folder}/intermediate.pem", str(self.chain)], capture_output=True, timeout=30)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        # A client that trusts pebble's root reaches the site by its name.
        context = ssl.create_default_context(cadata=root + intermediate)
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as connection:
            with context.wrap_socket(connection, server_hostname=kSiteName) as secure:
                self.assertEqual(secure.getpeercert()["subjectAltName"], (("DNS", kSiteName),))
        self.Stop()

        # Without files and with a directory that cannot be reached, the
        # registration is refused, and nothing is written.
        self.chain.unlink()
        self.key.unlink()
        text = self.Start(f"https://127.0.0.1:{FreePort()}/dir", "unreachable")
        ids = MessageIds(text)
        self.assertIn(kDirectoryUnavailable, ids, text)
        self.assertIn(kCertificateRefused, ids, text)
        self.assertLess(ids.index(kDirectoryUnavailable), ids.index(kCertificateRefused), text)
        self.assertNotIn(kOrderStarts, ids, text)
        self.assertFalse(self.chain.exists())
        self.assertFalse(self.key.exists())
        self.Stop()


if __name__ == "__main__":
    unittest.main()

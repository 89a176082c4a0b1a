#!/usr/bin/python3
"""testssl.sh against the TLS port of a real instance (not part of CI).

Starts an instance on a cluster of its own with a self-signed certificate on
a TLS port, runs testssl.sh (the Debian package) over its protocols, cipher
suites and cipher order, prints the summary, and fails when the
server offers a static-RSA key exchange or a CBC suite over TLS 1.2, or
does not pick suites in its own order.

    VANTOREL_RUN_BUILD=build/asan /usr/bin/python3 scripts/testssl_bench.py
"""
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support" / "python"))
from demo_run import FreePort, MissingPeer  # noqa: E402
from live_instance import LiveInstance  # noqa: E402


def Findings(json_path):
    with open(json_path) as source:
        return json.load(source)


def main():
    missing = MissingPeer()
    if missing:
        print(f"testssl bench: {missing}", file=sys.stderr)
        return 2
    testssl = shutil.which("testssl") or shutil.which("testssl.sh")
    if testssl is None:
        print("testssl bench: testssl.sh is not installed (apt-get install testssl.sh)", file=sys.stderr)
        return 2
    folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-testssl."))
    tls_port = FreePort()
    instance = LiveInstance(cfg_lines=["sips=127.0.0.1", f"sport={tls_port}", "certsource=selfsigned",
                                       f"certhostname=localhost=>{folder}/chain.pem,{folder}/key.pem"],
                            files={"index.htm": "<html>bench</html>\n"})
    try:
        instance.Start([])
        report = folder / "testssl.json"
        run = subprocess.run([testssl, "--quiet", "--color", "0", "--warnings", "off", "--sneaky", "-p", "-E", "-P",
                              "--jsonfile", str(report), f"localhost:{tls_port}"],
                             capture_output=True, text=True, timeout=1800)
        print(run.stdout)
        findings = Findings(report)
    finally:
        instance.Remove()
        shutil.rmtree(folder, ignore_errors=True)

    faults = []
    offered = []
    for finding in findings:
        identifier, text = finding.get("id", ""), finding.get("finding", "")
        if identifier.startswith("cipher-tls1_2_"):
            offered.append(text)
            # The key exchange column reads "RSA" for a static exchange.
            if "TLS_RSA_WITH" in text or " RSA " in text or "CBC" in text:
                faults.append(f"offered over TLS 1.2: {text}")
        if identifier == "cipher_order" and "server" not in text.lower():
            faults.append(f"cipher order: {text}")
    print("TLS 1.2 suites offered:")
    for text in offered:
        print("  " + text)
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults or not offered else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Service calls against a real instance on a cluster of its own, its web
root holding the test's service folders and its x_action_registr rows
written with SQL: the two-substep JSON service over HTTP and HTTPS with
curl, every fault a call can end in with its status, reason and counted
outcome, the holds of sync and ordinary services between parallel clients,
the parameters a template gets, the unique pdk-list between concurrent
calls, the protocol route, and an outside bearer token validated by a
service. The counts are read from the log lines of finished calls (1110004
succeeded, 1110005 failed)."""
import concurrent.futures
import itertools
import json
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support" / "python"))
from demo_run import FreePort, MissingPeer, SkipOrFail  # noqa: E402
from live_instance import LiveInstance, UserRows  # noqa: E402
from service_folders import (FaultTemplate, FolderFiles, JsnObject, NameUuid, Registrations, Settings,  # noqa: E402
                             Stylesheet, TwoSubstepService, kApi, kJsonInput, kSoapEnvelope, kTransforms)

kPassword = "Anna-pass 1"
kUsers = UserRows([(2, "svc", "Svc-pass 1", 2, "Service"), (3, "anna", kPassword, 1, "Anna"),
                   (4, "bert", "Bert-pass 1", 3, "Bert")])
kAnna = ("anna", kPassword)

kFinal = Stylesheet(JsnObject([("a", "number", "/input/call/@a")]))
kJsonRoot = ' verify-input-for="json"'


def Plain(steps, root=kJsonRoot, input_template=kJsonInput, **files):
    """A service of STEPS whose templates are FILES, with the JSON input
    template unless INPUT_TEMPLATE is None."""
    folder = {"settings.mxl": Settings(steps, root), **{name.replace("_", "."): text for name, text in files.items()}}
    if input_template is not None:
        folder["extract-soap.xsl"] = input_template
    return folder


def ThenFinal(attributes, template):
    """One substep of ATTRIBUTES writing TEMPLATE ("first.xsl"), then the final one."""
    return Plain([[(f'temp="first.xsl" {attributes}', ["0"]), ('temp="final.xsl"', ["0"])]], first_xsl=template,
                 final_xsl=kFinal)


# A send substep that sleeps in the database and gives its start and end,
# in seconds since 1970 on the database's clock. The call's nonce makes each
# statement new to sql-query's result cache.
kSleep = Stylesheet('<request><sql-query><select>SELECT <xsl:value-of select="number(/input/call/@nonce)"/> AS n, '
                    'extract(epoch from clock_timestamp())::text AS s, '
                    'pg_sleep(<xsl:value-of select="number(/input/call/@sleep)"/>)::text AS w, '
                    'extract(epoch from clock_timestamp())::text AS e</select></sql-query></request>')
kTimes = Stylesheet(JsnObject([("s", "string", "/input/response/sql-query-result/result/row/@s"),
                               ("e", "string", "/input/response/sql-query-result/result/row/@e")]))


def Sleeper(root):
    return Plain([[('temp="sleep.xsl" send="true"', ["0"]), ('temp="times.xsl"', ["1-1"])]], root, sleep_xsl=kSleep,
                 times_xsl=kTimes)


kNonces = itertools.count(random.randrange(1, 1 << 30))

kParameterNames = ("callMethod", "protocolFormat", "_where", "first", "second")
kV2Root = kJsonRoot + ' params="first;second"'
kV2Head = '<query-parts><part name="age" type="n" query="t.age"/></query-parts>'

kServices = {
    "jsontwo": TwoSubstepService(),
    "f2gone": TwoSubstepService(),
    "broken": {"settings.mxl": "<service"},
    "refused": TwoSubstepService(),
    # Sync: a hold kept by the refused call would refuse the next one.
    "temponly": Plain([[('temp="final.xsl"', ["0"])]], kJsonRoot + ' sync="true"', final_xsl=kFinal),
    "xmlonly": Plain([[('temp="final.xsl"', ["0"])]], ' verify-input-for="xml"', final_xsl=kFinal),
    "inerror": Plain([[('temp="final.xsl"', ["0"])]], input_template=Stylesheet('<call status="error"><a/></call>'),
                     final_xsl=kFinal),
    "xslfails": ThenFinal("", Stylesheet('<xsl:message terminate="yes">stop</xsl:message>')),
    "emptyout": ThenFinal("", Stylesheet("")),
    "skipempty": ThenFinal('skip-empty="true"', Stylesheet("")),
    "notxml": ThenFinal('send="true"', Stylesheet("&lt;a&gt;&lt;b&gt;", method="text")),
    "replyerror": ThenFinal('send="true"', Stylesheet('<request><uuid version="2"/></request>')),
    # Whitespace only: markup enough to be run, but no action in it.
    "replyempty": ThenFinal('send="true" remove-from-response="true"',
                            Stylesheet('<request><xsl:text> </xsl:text></request>')),
    "statuserror": {**ThenFinal('status="true"', Stylesheet('<r status="error"><x/></r>')),
                    "soap-error.xsl": FaultTemplate("own")},
    "stoponly": {**ThenFinal('status="true"', Stylesheet('<r status="error" stop-only="true"><x/></r>')),
                 "soap-error.xsl": FaultTemplate("own")},
    # No input template: the first substep reads the decoded envelope.
    "noinput": Plain([[('temp="seen.xsl"', ["0"])]], ' verify-input-for="json empty"', input_template=None,
                     seen_xsl=Stylesheet(JsnObject([("roots", "number", "count(/input/*)"),
                                                    ("first", "string", "name(/input/*[1])"),
                                                    ("inner", "string", "name(/input/*[1]/*[1])"),
                                                    ("a", "number", "/input/*[1]/*[1]/a")]))),
    "syncpost": Sleeper(kJsonRoot + ' sync="true" postpone="true"'),
    "syncbusy": Sleeper(kJsonRoot + ' sync="true"'),
    "ordinary": Sleeper(kJsonRoot),
    "params": Plain([[('temp="show.xsl"', ["0"])]],
                    input_template=Stylesheet('<call p-greeting="from-call" a="1"><x/></call>'),
                    show_xsl=Stylesheet(JsnObject([("greeting", "string", "$greeting"), ("kept", "string", "$kept")]),
                                        '<xsl:param name="greeting" select="\'none\'"/>'
                                        '<xsl:param name="kept" select="\'none\'"/>')),
    "v2params": {"settings.mxl": Settings([[('temp="show.xsl"', ["0"])]], kV2Root, kV2Head),
                 "extract-soap.xsl": kJsonInput,
                 "show.xsl": Stylesheet(JsnObject([(name.strip("_"), "string", f"${name}")
                                                   for name in kParameterNames]),
                                        "".join(f'<xsl:param name="{name}" select="\'none\'"/>'
                                                for name in kParameterNames))},
    "v2none": {"settings.mxl": Settings([[('temp="final.xsl"', ["0"])]], kV2Root, kV2Head),
               "extract-soap.xsl": kJsonInput, "final.xsl": kFinal},
    "unique": Plain([[('temp="sleep.xsl" send="true"', ["0"]), ('temp="items.xsl"', ["0"])]],
                    kJsonRoot + ' unique-pdklist="true"',
                    input_template=Stylesheet('<call sleep="{/http:root/jsn:root/sleep}" '
                                              'nonce="{/http:root/jsn:root/nonce}"><pdk-list><item '
                                              'pdk="{/http:root/jsn:root/pdk}" type="invoice"/></pdk-list></call>'),
                    sleep_xsl=kSleep, items_xsl=Stylesheet(JsnObject([("items", "number",
                                                                       "count(/input/call/pdk-list/item)")]))),
    # The outside bearer validation: one token stands for bert (an outside
    # token never opens a privileged account such as anna's).
    "validate": Plain([[('temp="answer.xsl"', ["0"])]], ' verify-input-for="xml"',
                      input_template=Stylesheet('<call token="{//bearer/@value}"><x/></call>'),
                      answer_xsl=Stylesheet(f'<xm:root xmlns:xm="{kApi}xml"><xsl:choose>'
                                            '<xsl:when test="/input/call/@token=\'tok-bert\'">'
                                            '<valid user-pdk="4" validity="600"><scope name="read"/></valid>'
                                            '</xsl:when><xsl:otherwise><invalid><x/></invalid></xsl:otherwise>'
                                            '</xsl:choose></xm:root>')),
}
kParamsFile = ('<params><parameter key="greeting" value="from-file"/><parameter key="kept" value="file-kept"/>'
               '<parameter key="greeting" value="second"/></params>')


class Shared:
    instance = None
    folder = None
    tls_port = None


def setUpModule():
    if MissingPeer():
        return
    Shared.folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-services."))
    (Shared.folder / "config" / "params").mkdir(parents=True)
    (Shared.folder / "config" / "params" / "params.xml").write_text(kParamsFile)
    Shared.tls_port = FreePort()
    Shared.instance = LiveInstance(
        cfg_lines=["allowguest=false", "sips=127.0.0.1", f"sport={Shared.tls_port}", "certsource=selfsigned",
                   f"certhostname=localhost=>{Shared.folder}/chain.pem,{Shared.folder}/key.pem",
                   f"soap_config_dir={Shared.folder}/config/", "external_oauth_service=validate", "auth_user=2"],
        files=FolderFiles(kServices))
    # "refused" is registered for the service user only.
    names = [name for name in kServices if name != "refused"]
    try:
        Shared.instance.Start([kUsers, Registrations(names + ["refused"]),
                               "INSERT INTO rt_xactrgs_mtch_usrid (psk, tak, tdk, __deleted__, mtch_usrid) "
                               f"VALUES (1, {len(names) + 1}, {len(names) + 1}, false, 2)"])
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None
    if Shared.folder is not None:
        shutil.rmtree(Shared.folder, ignore_errors=True)


def Fault(body):
    """Code, reason, detail and the template that wrote a fault answer;
    None when BODY is no fault."""
    try:
        root = ElementTree.fromstring(body)
    except ElementTree.ParseError:
        return None
    fault = root.find(f"{{{kSoapEnvelope}}}Body/{{{kSoapEnvelope}}}Fault")
    if fault is None:
        return None
    return tuple(fault.findtext(name) or "" for name in ("faultcode", "faultstring", "detail", "by"))


class ServiceCallLiveTest(unittest.TestCase):
    def setUp(self):
        missing = MissingPeer()
        if missing:
            SkipOrFail(self, missing)
        self.instance = Shared.instance

    def Call(self, path, body='{"a":1}', method="POST", content_type="application/json", user=kAnna):
        """Status, headers and body of one call with Basic credentials."""
        import base64
        headers = {"Content-Type": content_type}
        if user is not None:
            headers["Authorization"] = "Basic " + base64.b64encode(f"{user[0]}:{user[1]}".encode()).decode()
        return self.instance.Fetch(method, path, headers, body.encode() if isinstance(body, str) else body)

    def Counts(self, name):
        """Successful and failed calls of NAME that the log holds."""
        text = self.instance.LogText()
        lines = [line for line in text.splitlines() if re.search(rf"(^|\W){re.escape(name)}(\W|$)", line)]
        return (sum(1 for line in lines if re.search(r"\b1110004\b", line)),
                sum(1 for line in lines if re.search(r"\b1110005\b", line)))

    def assertCounts(self, name, expected):
        # The log is written behind the answer: wait a little for it.
        deadline = time.monotonic() + 10
        while self.Counts(name) != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.Counts(name), expected, name)

    def test_the_json_service_answers_over_http_and_https(self):
        expected = {"a": 1, "id": NameUuid("1")}
        before = self.Counts("jsontwo")
        result = subprocess.run(["curl", "-s", "-u", f"{kAnna[0]}:{kAnna[1]}", "-X", "POST", "-H",
                                 "Content-Type: application/json", "--data", '{"a":1}', "-w",
                                 "\n%{http_code} %{content_type}", self.instance.Url("/soap/service/jsontwo")],
                                capture_output=True, text=True, timeout=60)
        body, status = result.stdout.rsplit("\n", 1)
        self.assertEqual(status, "200 application/json", body)
        self.assertEqual(json.loads(body), expected)
        self.assertCounts("jsontwo", (before[0] + 1, before[1]))

        result = subprocess.run(["curl", "-sk", "--resolve", f"localhost:{Shared.tls_port}:127.0.0.1", "-u",
                                 f"{kAnna[0]}:{kAnna[1]}", "-H", "Content-Type: application/json", "--data", '{"a":1}',
                                 "-w", "\n%{http_code} %{content_type}",
                                 f"https://localhost:{Shared.tls_port}/soap/service/jsontwo"],
                                capture_output=True, text=True, timeout=60)
        body, status = result.stdout.rsplit("\n", 1)
        self.assertEqual(status, "200 application/json", body + result.stderr)
        self.assertEqual(json.loads(body), expected)
        self.assertCounts("jsontwo", (before[0] + 2, before[1]))

    def test_every_fault_has_its_status_reason_and_counted_outcome(self):
        # name, path, body, status, fault code, reason (None: not a fault), successes and failures added
        cases = [
            ("nosuch", "/soap/service/nosuch", '{"a":1}', 404, "Sender", "Service is not accessible.", (0, 0)),
            ("refused", "/soap/service/refused", '{"a":1}', 404, "Sender", "Service is not accessible.", (0, 0)),
            ("broken", "/soap/service/broken", '{"a":1}', 400, "Sender", "An error occurred during service loading.",
             (0, 0)),
            ("temponly", "/soap/form/temponly", "a=1", 400, "Sender", "Invalid service calling method.", (0, 0)),
            ("temponly", "/soap/service/temponly", '{"a":1}', 200, None, None, (1, 0)),
            ("xmlonly", "/soap/service/xmlonly", '{"a":1}', 400, "Sender", "Unable to detect input format.", (0, 1)),
            ("jsontwo", "/soap/service/jsontwo?filter[nope]=1", '{"a":1}', 400, "Sender",
             "Unable to recognize URL parameter.", (0, 1)),
            ("inerror", "/soap/service/inerror", '{"a":1}', 400, "Sender", "", (0, 1)),
            ("xslfails", "/soap/service/xslfails", '{"a":1}', 500, "Receiver",
             "An error occurred during transformation.", (0, 1)),
            ("emptyout", "/soap/service/emptyout", '{"a":1}', 500, "Receiver", "Transformation output is empty.",
             (0, 1)),
            ("skipempty", "/soap/service/skipempty", '{"a":1}', 200, None, None, (1, 0)),
            ("notxml", "/soap/service/notxml", '{"a":1}', 500, "Receiver", "Parsing of transformation output failed.",
             (0, 1)),
            ("replyerror", "/soap/service/replyerror", '{"a":1}', 500, "Receiver", "Server response contains an error.",
             (0, 1)),
            ("replyempty", "/soap/service/replyempty", '{"a":1}', 500, "Receiver", "Server response is empty.", (0, 1)),
            ("statuserror", "/soap/service/statuserror", '{"a":1}', 500, "Receiver",
             "Transformation output check failed.", (0, 1)),
            ("stoponly", "/soap/service/stoponly", '{"a":1}', 500, "Receiver", "Transformation output check failed.",
             (1, 0)),
        ]
        for name, path, body, status, code, reason, added in cases:
            with self.subTest(f"{name} {path}"):
                before = self.Counts(name)
                content_type = "application/x-www-form-urlencoded" if "/form/" in path else "application/json"
                got, _, answer = self.Call(path, body, content_type=content_type)
                self.assertEqual(got, status, answer)
                if reason is None:
                    self.assertIsNone(Fault(answer), answer)
                else:
                    fault = Fault(answer)
                    self.assertIsNotNone(fault, answer)
                    self.assertEqual(fault[:2], (code, reason), answer)
                    # A service with a status substep writes its faults with its own template.
                    self.assertEqual(fault[3], "own" if name in ("statuserror", "stoponly") else "shared", answer)
                    if name == "inerror":
                        self.assertTrue(fault[2].endswith("inerror/extract-soap.xsl"), fault)
                    if name == "jsontwo":
                        self.assertEqual(fault[2], "filter[nope]")
                self.assertCounts(name, (before[0] + added[0], before[1] + added[1]))

    def test_a_final_template_that_no_longer_loads_fails_the_call(self):
        before = self.Counts("f2gone")
        status, _, answer = self.Call("/soap/service/f2gone")
        self.assertEqual(status, 200, answer)
        final = self.instance.www / kTransforms / "f2gone" / "final.xsl"
        final.write_text("<xsl:stylesheet")
        later = final.stat().st_mtime + 5
        os.utime(final, (later, later))
        status, _, answer = self.Call("/soap/service/f2gone")
        self.assertEqual(status, 500, answer)
        self.assertEqual(Fault(answer)[:2], ("Receiver", "Unable to load template."), answer)
        self.assertCounts("f2gone", (before[0] + 1, before[1] + 1))

    def test_without_an_input_template_the_first_substep_reads_the_envelope_alone(self):
        status, headers, answer = self.Call("/soap/service/noinput")
        self.assertEqual(status, 200, answer)
        self.assertEqual(json.loads(answer), {"roots": 1, "first": "http:root", "inner": "jsn:root", "a": 1})

    def Parallel(self, name, second_delay=0.3, bodies=('{"a":1,"sleep":1}', '{"a":2,"sleep":1}')):
        """Two calls of NAME from two clients, the second started SECOND_DELAY seconds after the first; each
        body gets a nonce of its own."""
        def One(index):
            time.sleep(index * second_delay)
            return self.Call(f"/soap/service/{name}", bodies[index][:-1] + f',"nonce":{next(kNonces)}}}')

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            return list(pool.map(One, range(len(bodies))))

    def test_sync_services_run_one_call_at_a_time(self):
        first, second = self.Parallel("syncpost")
        self.assertEqual((first[0], second[0]), (200, 200), (first[2], second[2]))
        # Either may come first; the later one waited for the earlier one.
        one, two = sorted((json.loads(answer[2]) for answer in (first, second)), key=lambda times: float(times["s"]))
        self.assertLessEqual(float(one["e"]), float(two["s"]), "the postponed call began after the first ended")

        answers = sorted(self.Parallel("syncbusy"), key=lambda answer: answer[0])
        self.assertEqual([answer[0] for answer in answers], [200, 400], answers)
        self.assertEqual(Fault(answers[1][2])[:2], ("Sender", "An error occurred during service loading."))

        first, second = self.Parallel("ordinary")
        self.assertEqual((first[0], second[0]), (200, 200), (first[2], second[2]))
        one, two = sorted((json.loads(answer[2]) for answer in (first, second)), key=lambda times: float(times["s"]))
        self.assertLess(float(two["s"]), float(one["e"]), "an ordinary service's calls overlap")

    def test_parameters_reach_the_templates_that_declare_them(self):
        cases = [
            # path, method, answer
            ("/soap/service/params", "POST", {"greeting": "from-file", "kept": "file-kept"}),
            ("/soap/table/params", "POST", {"greeting": "from-call", "kept": "file-kept"}),
            ("/api/2.0/v2params/x1/y2?filter[age]=5", "PUT",
             {"callMethod": "PUT", "protocolFormat": "json", "where": "t.age = 5", "first": "x1", "second": "y2"}),
            ("/api/2.0/v2none/x1/y2?filter[age]=5", "PUT", {"a": 1}),
        ]
        for path, method, expected in cases:
            with self.subTest(path):
                status, _, answer = self.Call(path, method=method)
                self.assertEqual(status, 200, answer)
                self.assertEqual(json.loads(answer), expected)

    def test_a_document_listed_by_a_running_call_is_left_out_of_another(self):
        # The second call starts a second later, so that even on a busy machine the first has listed the
        # document by then; the first holds it for three.
        first, second = self.Parallel("unique", second_delay=1.0, bodies=('{"pdk":7,"sleep":3}', '{"pdk":7,"sleep":0}'))
        self.assertEqual((first[0], second[0]), (200, 200), (first[2], second[2]))
        self.assertEqual((json.loads(first[2]), json.loads(second[2])), ({"items": 1}, {"items": 0}))
        status, _, answer = self.Call("/soap/service/unique", f'{{"pdk":7,"sleep":0,"nonce":{next(kNonces)}}}')
        self.assertEqual((status, json.loads(answer)), (200, {"items": 1}))

    def test_the_protocol_route(self):
        cases = [
            ('<call kind="empty"/>', 200, '<protocol-answer root="response" nodes="0"/>'),
            ('<call kind="error"/>', 400, None),
        ]
        for body, status, expected in cases:
            with self.subTest(body):
                got, _, answer = self.Call("/soap/protocol/any", body, content_type="text/xml")
                self.assertEqual(got, status, answer)
                if expected is not None:
                    self.assertEqual(answer.decode().strip(), expected)
                else:
                    self.assertEqual(Fault(answer)[:2], ("Sender", "Transformation output check failed."), answer)
        got, _, answer = self.Call("/soap/protocol/any", '<call kind="uuid" name="p"/>', content_type="text/xml")
        self.assertEqual(got, 200, answer)
        self.assertIn(f'uuid="{NameUuid("p")}"', answer.decode())

    def test_an_outside_bearer_token_binds_the_user_the_service_names(self):
        cases = [("tok-bert", True), ("tok-other", False)]
        for token, bound in cases:
            with self.subTest(token):
                status, _, answer = self.instance.Fetch("POST", "/solve", {"Authorization": f"Bearer {token}",
                                                                            "Content-Type": "text/xml"},
                                                        b"<request><get-user/></request>")
                text = answer.decode()
                if bound:
                    self.assertEqual(status, 200, text)
                    self.assertRegex(text, r'<user-details type="ok" id="4"')
                else:
                    self.assertNotRegex(text, r'<user-details type="ok" id="4"')


if __name__ == "__main__":
    unittest.main()

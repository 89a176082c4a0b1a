#!/usr/bin/python3
"""Links below the out-file prefix against a real instance on a cluster of
its own, its file store outside the web root: files uploaded by two users
through the upload form, an invoice whose file row holds one of them (and
an archived version that holds the other), and a shared bookmark only the
administrator's role may read. As one table: who gets which file with
which query, the download head of a served file, and the refusals (no
query, no session, a role without the field's right, a field holding
another file, a name too long for a field, another user's record); and the
forms that climb out of the store never answer a sentinel file's bytes."""
import base64
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support" / "python"))
from demo_run import MissingPeer, SkipOrFail  # noqa: E402
from live_instance import Header, LiveInstance, SetCookies, UserRows  # noqa: E402

kUsers = UserRows([(3, "anna", "Anna-pass 1", 1, "Anna"), (4, "otto", "Otto-pass 1", 1, "Otto"),
                   (5, "carl", "Carl-pass 1", 2, "Carl")])
kPasswords = {"anna": "Anna-pass 1", "otto": "Otto-pass 1", "carl": "Carl-pass 1"}
kBoundary = "----vtOutFileBoundary"
kInvoiceLink = "type=invoice~key=1~arrayid=803~fieldid=850"
kArchiveLink = kInvoiceLink + "~histkey=7"
kBookmarkLink = "type=x_item_shared~key=1~arrayid=600~fieldid=628"
kSentinel = b"sentinel bytes nobody may read"
kStamp = "'2026-01-01 10:00:00'"


def Basic(name):
    return "Basic " + base64.b64encode(f"{name}:{kPasswords[name]}".encode()).decode()


class Shared:
    instance = None
    store = None
    files = {}  # user -> (stored path behind the prefix, content)
    cookies = {}  # user -> "csession=..."


def Upload(name, file_name, content):
    """The address the upload result page shows for CONTENT sent by NAME."""
    form = (f"--{kBoundary}\r\nContent-Disposition: form-data; name=\"inpName\"; filename=\"{file_name}\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode() + content + f"\r\n--{kBoundary}--\r\n".encode()
    status, _, page = Shared.instance.Fetch(
        "POST", "/attach", {"Authorization": Basic(name), "Content-Type": f"multipart/form-data; boundary={kBoundary}"},
        form)
    if status != 200:
        raise AssertionError(f"upload of {name}: {status} {page!r}")
    return page.decode().split("URLS=", 1)[1].split("|", 1)[0]


def Session(name):
    headers = {"Authorization": Basic(name), "Content-Type": "text/xml"}
    status, answer_headers, reply = Shared.instance.Fetch("POST", "/solve", headers, "<request><uuid/></request>")
    if status != 200:
        raise AssertionError(f"session of {name}: {status} {reply!r}")
    return SetCookies(answer_headers)["csession"].split(";", 1)[0]


def ArchiveSql(instance, statement):
    # The password travels in the environment, never on a command line.
    environment = dict(os.environ, PGPASSWORD=(instance.var / "pg.password").read_text().strip())
    result = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", str(instance.port),
                             "-U", "vantorel_admin", "-d", "vantorel_demo_archive", "-c", statement],
                            env=environment, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"{statement}\n{result.stderr}")


def InvoiceRows(instance, anna_file, otto_file, long_names):
    """The current invoice holds Anna's file (row 1) and the two names of
    LONG_NAMES (rows 2 and 3); its archived version 7 holds Otto's file. The
    bookmark holds Anna's file."""
    instance.Sql("INSERT INTO rt_invoice (pdk, number, issue_date, due_date, total, kind, credit_number, xc_del, "
                 "xc_arch, xc_crdt, xc_crtm, xc_chdt, xc_chtm, xc_auth, xc_lauth) VALUES (1, 1, "
                 f"{kStamp}, {kStamp}, 10, 'invoice', 0, false, false, {kStamp}, {kStamp}, {kStamp}, {kStamp}, 4, 4)")
    rows = [(1, f"files/{anna_file}")] + [(2 + i, f"files/{name}") for i, name in enumerate(long_names)]
    instance.Sql("INSERT INTO rt_invoice_files (psk, tak, tdk, document_size, document) VALUES " +
                 ", ".join(f"({key}, 1, 1, 1, '{document}')" for key, document in rows))
    instance.Sql("INSERT INTO rt_xishd (pdk, gnrl_rttp, gnrl_itmtp, gnrl_dsplbl, gnrl_sstnm, sstprp_type, sstprp_mppt, "
                 "sstprp_path, sstprp_usrmp, sstprp_svfl, sstprp_ath, sstprp_hmpg, sstprp_dwnld, sstprp_ldfl, "
                 "bkmprp_rfrn, bkmprp_type, xc_del, xc_arch) VALUES (1, '', 'bookmark', 'Bookmark', '', 'b', '', '', "
                 f"false, false, false, '', false, false, 'files/{anna_file}', 'file', false, false)")
    # The archive's keys are identities: the version's own are written.
    archived = "'2025-12-01 10:00:00'"
    archive = [
        "INSERT INTO ht_invoice (__histid__, dkey, userid, __histdt__) OVERRIDING SYSTEM VALUE "
        f"VALUES (7, 1, 4, {archived})",
        "INSERT INTO rt_invoice (__histid__, __histdt__, pdk, number, issue_date, due_date, total, kind, "
        "credit_number, xc_del, xc_arch, xc_crdt, xc_crtm, xc_chdt, xc_chtm, xc_auth, xc_lauth) "
        f"OVERRIDING SYSTEM VALUE VALUES (7, {archived}, 1, 1, {kStamp}, {kStamp}, 10, 'invoice', 0, false, false, "
        f"{kStamp}, {kStamp}, {kStamp}, {kStamp}, 4, 4)",
        "INSERT INTO rt_invoice_files (__histid__, __histdt__, psk, tak, tdk, document_size, document) "
        f"OVERRIDING SYSTEM VALUE VALUES (7, {archived}, 1, 1, 1, 1, 'files/{otto_file}')",
    ]
    for statement in archive:
        ArchiveSql(instance, statement)


def setUpModule():
    if MissingPeer():
        return
    Shared.store = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-store."))
    Shared.instance = LiveInstance(cfg_lines=["allowguest=false", f"filesroot={Shared.store}/"],
                                   files={"retrieve.htm": "URLS=<!--URL-->|END"})
    try:
        Shared.instance.Start([kUsers])
        for name, content in [("anna", b"Anna's invoice scan"), ("otto", b"Otto's older scan")]:
            url = Upload(name, f"{name}.pdf", content)
            Shared.files[name] = (url[len("files/"):], content)
            Shared.cookies[name] = Session(name)
        Shared.cookies["carl"] = Session("carl")
        # A file in the store that no record names, and one outside it.
        (Shared.store / "secret.txt").write_bytes(kSentinel)
        (Shared.instance.var / "secret.txt").write_bytes(kSentinel)
        # Names whose prefixed form is 259 and 260 UTF-16 units long.
        long_names = ["n" * 249 + ".pdf", "n" * 250 + ".pdf"]
        InvoiceRows(Shared.instance, Shared.files["anna"][0], Shared.files["otto"][0], long_names)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Shared.instance is not None:
        Shared.instance.Remove()
        Shared.instance = None
    if Shared.store is not None:
        shutil.rmtree(Shared.store, ignore_errors=True)


class OutFileLiveTest(unittest.TestCase):
    def setUp(self):
        missing = MissingPeer()
        if missing:
            SkipOrFail(self, missing)
        self.instance = Shared.instance

    def Get(self, user, target, session=True):
        headers = {"Authorization": Basic(user)}
        if session:
            headers["Cookie"] = Shared.cookies[user]
        return self.instance.Fetch("GET", target, headers)

    def test_who_gets_which_file(self):
        anna, anna_content = Shared.files["anna"]
        otto, otto_content = Shared.files["otto"]
        session = Shared.cookies["anna"].split("=", 1)[1]
        cases = [
            # name, user, target, with a session, status, content when served
            ("a document link with the download head", "anna", f"/files/{anna}?{kInvoiceLink}", True, 200,
             anna_content),
            ("the link naming the role", "anna", f"/files/{anna}?{kInvoiceLink}~roles=1", True, 200, anna_content),
            ("the upload page's address with the uploader's record", "anna", f"/files/{anna}?_", True, 200,
             anna_content),
            ("the uploader's record, as the other user", "otto", f"/files/{otto}?_", True, 200, otto_content),
            ("another user's record", "anna", f"/files/{otto}?_", True, 403, None),
            ("the upload page's address as it is: no query", "anna", f"/files/{anna}", True, 403, None),
            ("no session", "anna", f"/files/{anna}?{kInvoiceLink}", False, 403, None),
            ("the session named in the query", "anna", f"/files/{anna}?{kInvoiceLink}~session={session}", False, 200,
             anna_content),
            ("a session the server does not know, named in the query", "anna",
             f"/files/{anna}?{kInvoiceLink}~session=1234abcd5678ef90", False, 403, None),
            ("a field holding another file", "anna", f"/files/{otto}?{kInvoiceLink}", True, 403, None),
            ("an archived version holding the file", "anna", f"/files/{otto}?{kArchiveLink}", True, 200, otto_content),
            ("an archived version holding another file", "anna", f"/files/{anna}?{kArchiveLink}", True, 403, None),
            ("a bookmark the role reads", "anna", f"/files/{anna}?{kBookmarkLink}", True, 200, anna_content),
            ("a role without the bookmark field's right", "carl", f"/files/{anna}?{kBookmarkLink}", True, 403, None),
            ("a link that does not read", "anna", f"/files/{anna}?type=invoice~key=1~arrayid=803", True, 403, None),
            ("a type nobody defined", "anna", f"/files/{anna}?type=bill~key=1~arrayid=803~fieldid=850", True, 403,
             None),
            # The field holds both names; the store knows neither, so a name
            # that fits is looked up and missing, one that does not is refused.
            ("a name of 259 units", "anna", f"/files/{'n' * 249}.pdf?{kInvoiceLink}", True, 404, None),
            ("a name of 260 units", "anna", f"/files/{'n' * 250}.pdf?{kInvoiceLink}", True, 403, None),
        ]
        for name, user, target, session, status, content in cases:
            with self.subTest(name):
                got, headers, body = self.Get(user, target, session)
                self.assertEqual(got, status, body[:200])
                if content is None:
                    self.assertNotEqual(body, anna_content)
                    self.assertNotEqual(body, otto_content)
                    continue
                self.assertEqual(body, content)
                file_name = target.split("?", 1)[0].rsplit("/", 1)[1]
                self.assertEqual(Header(headers, "content-type"), "application/octet-stream")
                self.assertEqual(Header(headers, "content-disposition"),
                                 f"attachment; filename=\"{file_name}\"; filename*=UTF-8''{file_name}")

    def test_climbing_out_of_the_store_never_answers_a_sentinel(self):
        outside = str(self.instance.var / "secret.txt")
        targets = [
            "/files/secret.txt?_",
            f"/files/secret.txt?{kInvoiceLink}",
            "/files/..\\secret.txt?_",
            "/files/x\\..\\..\\secret.txt?_",
            "/files/../secret.txt?_",
            "/files/x/../../secret.txt?_",
            "/files/%2e%2e/secret.txt?_",
            "/files/x/%2e%2e%2f%2e%2e%2fsecret.txt?_",
            "/files/%2e%2e%5csecret.txt?_",
            f"/files/{outside}?_",
            f"/files/{outside}?{kInvoiceLink}",
            f"/files//..{outside}?_",
        ]
        for target in targets:
            with self.subTest(target):
                status, _, body = self.Get("anna", target)
                self.assertNotEqual(status, 200, target)
                self.assertNotIn(kSentinel, body)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The performance goals as ratios, measured on the optimised tree in
VANTOREL_RUN_BUILD (scripts/bench.sh --ratios builds it and starts the
peers). Each ratio is the median of our figures over the median of the
yardstick's, taken in interleaved pairs (the order alternating from pair to
pair), and is printed with the range of the single pairs' ratios, the two
medians, the machine's load and PASS or SHORT against its goal.

The servers (this one, nginx, and the instance's PostgreSQL cluster) run on
the processors of VANTOREL_BENCH_SERVER_CPUS, wrk on those of
VANTOREL_BENCH_CLIENT_CPUS; the two sets must not meet. VANTOREL_BENCH_PAIRS
(at least 5) and VANTOREL_BENCH_SECONDS size the runs; VANTOREL_BENCH_FIGURES
picks some of "web,grants,batches,benchmarks,actions,services"."""
import base64
import json
import os
import pathlib
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

kRoot = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(kRoot / "tests" / "support" / "python"))
from demo_run import Children, FreePort  # noqa: E402
from live_instance import LiveInstance, UserRows  # noqa: E402
from service_folders import FolderFiles, NameUuid, Registrations, TwoSubstepService  # noqa: E402

kPassword = "Anna-pass 1"
kUsers = UserRows([(2, "svc", "Svc-pass 1", 2, "Service"), (3, "anna", kPassword, 1, "Anna")])
kRegistration = (
    "INSERT INTO rt_xoathr (pdk, hdr_clnid, hdr_clnscr, hdr_rdrur, hdr_addt, hdr_type, hdr_rfrs, hdr_allscp, "
    "hdr_tstur, hdr_bsz, hdr_vldt, hdr_user, xc_del, xc_arch) VALUES "
    "(1, 'svcapp', 's3cret', 'https://app.example/cb', '', 'r', false, true, true, 32, 3600, 2, false, false)")
kScopes = "INSERT INTO rt_xoathr_scps_scp (psk, tak, tdk, vl_) VALUES (31, 1, 1, '2')"
kFiles = {"a.txt": b"a" * 1024, "hundred.txt": b"h" * 102400, "index.htm": b"<html>home</html>\n",
          **FolderFiles({"jsontwo": TwoSubstepService()})}
kAnnaBasic = "Basic " + base64.b64encode(f"anna:{kPassword}".encode()).decode()
kConnections = 16
kBatches = 10


def Cpus(variable, default):
    text = os.environ.get(variable, default)
    return [int(part) for part in text.split(",") if part.strip()]


def Load():
    return "load {:.2f} {:.2f} {:.2f}".format(*os.getloadavg())


class Ratio:
    """Our figures against the yardstick's, pair by pair; `higher` says
    whether a larger ratio is better (rates) or a smaller one (times)."""

    def __init__(self, name, goal, higher=True, unit="/s"):
        self.name, self.goal, self.higher, self.unit = name, goal, higher, unit
        self.ours, self.theirs = [], []

    def Add(self, ours, theirs):
        self.ours.append(ours)
        self.theirs.append(theirs)

    def Line(self):
        if not self.ours or min(self.theirs) <= 0:
            return f"{self.name:46} no figures  SHORT"
        value = statistics.median(self.ours) / statistics.median(self.theirs)
        pairs = [ours / theirs for ours, theirs in zip(self.ours, self.theirs)]
        figures = (f"{self.name:46} {value:6.2f}  (pairs {min(pairs):.2f}-{max(pairs):.2f}, n={len(pairs)}; medians "
                   f"{statistics.median(self.ours):.4g} vs {statistics.median(self.theirs):.4g}{self.unit})")
        if self.goal is None:
            return f"{figures}  reported"
        passed = value >= self.goal if self.higher else value <= self.goal
        relation = ">=" if self.higher else "<="
        return (f"{self.name:46} {value:6.2f}  (pairs {min(pairs):.2f}-{max(pairs):.2f}, n={len(pairs)}; medians "
                f"{statistics.median(self.ours):.4g} vs {statistics.median(self.theirs):.4g}{self.unit})  "
                f"goal {relation} {self.goal}  {'PASS' if passed else 'SHORT'}")


class Bench:

    def __init__(self):
        self.build = pathlib.Path(os.environ["VANTOREL_RUN_BUILD"])
        self.server_cpus = Cpus("VANTOREL_BENCH_SERVER_CPUS", "4,5")
        self.client_cpus = Cpus("VANTOREL_BENCH_CLIENT_CPUS", "6,7")
        if set(self.server_cpus) & set(self.client_cpus):
            sys.exit("bench_ratios: the client's processors must be apart from the servers'")
        self.pairs = max(5, int(os.environ.get("VANTOREL_BENCH_PAIRS", "5")))
        self.seconds = int(os.environ.get("VANTOREL_BENCH_SECONDS", "5"))
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-bench."))
        self.instance = None
        self.nginx = None
        self.lines = []

    def Pin(self, pid, children=False):
        cpus = ",".join(str(cpu) for cpu in self.server_cpus)
        subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(pid)], check=True, capture_output=True)
        if children:
            for child in Children(pid):
                subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(child)], capture_output=True)

    def StartInstance(self):
        self.instance = LiveInstance(cfg_lines=["allowguest=true", "keepalive_timeout=5"], files=kFiles)
        self.instance.Start([kUsers, kRegistration, kScopes, Registrations(["jsontwo"])])
        self.Pin(self.instance.demo.ServerPid())
        postmaster = (self.instance.var / "pg" / "data" / "postmaster.pid").read_text().split()[0]
        self.Pin(int(postmaster), children=True)
        self.port = self.instance.http_port

    def StartNginx(self):
        self.nginx_port = FreePort()
        folder = self.folder
        (folder / "nginx.conf").write_text(
            f"worker_processes {len(self.server_cpus)};\npid {folder}/nginx.pid;\nerror_log {folder}/error.log;\n"
            "daemon off;\nevents { worker_connections 1024; }\n"
            "http {\n include /etc/nginx/mime.types;\n access_log off;\n sendfile on;\n"
            " keepalive_requests 1000000;\n"
            f" server {{ listen 127.0.0.1:{self.nginx_port}; root {self.instance.www}; }}\n"
            f" client_body_temp_path {folder}/body; proxy_temp_path {folder}/proxy;\n"
            f" fastcgi_temp_path {folder}/fastcgi; uwsgi_temp_path {folder}/uwsgi; scgi_temp_path {folder}/scgi;\n"
            "}\n")
        cpus = ",".join(str(cpu) for cpu in self.server_cpus)
        self.nginx = subprocess.Popen(["taskset", "-c", cpus, "/usr/sbin/nginx", "-c", str(folder / "nginx.conf"),
                                       "-p", str(folder)], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.nginx_port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        sys.exit("bench_ratios: nginx did not listen")

    def Wrk(self, port, path, headers=(), script=None, seconds=None):
        cpus = ",".join(str(cpu) for cpu in self.client_cpus)
        command = ["taskset", "-c", cpus, "wrk", "-t", str(len(self.client_cpus)), "-c", str(kConnections), "-d",
                   f"{seconds or self.seconds}s"]
        for header in headers:
            command += ["-H", header]
        if script is not None:
            command += ["-s", str(script)]
        result = subprocess.run(command + [f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True,
                                timeout=120)
        wrong = re.search(r"Unexpected answers: (\d+)", result.stdout)
        if result.returncode != 0 or "Socket errors" in result.stdout or (wrong and wrong.group(1) != "0"):
            print(f"wrk on {port}{path}:\n{result.stdout}{result.stderr}", file=sys.stderr)
        return float(re.search(r"Requests/sec:\s*([\d.]+)", result.stdout).group(1))

    def Pairs(self, ratio, ours, theirs):
        for pair in range(self.pairs):
            if pair % 2 == 0:
                first = ours()
                ratio.Add(first, theirs())
            else:
                second = theirs()
                ratio.Add(ours(), second)
        self.Report(ratio)

    def Report(self, ratio):
        line = ratio.Line()
        self.lines.append(line)
        print(line, flush=True)

    def WebFigures(self):
        modified = subprocess.run(["curl", "-sI", f"http://127.0.0.1:{self.port}/a.txt"], capture_output=True,
                                  text=True, timeout=30).stdout
        since = re.search(r"(?im)^last-modified:\s*(.+?)\s*$", modified).group(1)
        nginx_since = re.search(r"(?im)^last-modified:\s*(.+?)\s*$", subprocess.run(
            ["curl", "-sI", f"http://127.0.0.1:{self.nginx_port}/a.txt"], capture_output=True, text=True,
            timeout=30).stdout).group(1)
        cases = [
            ("1 KB file, keep-alive, against nginx", "/a.txt", (), (), 1.0),
            ("404, keep-alive, against nginx", "/nothing.txt", (), (), 1.0),
            ("304, keep-alive, against nginx", "/a.txt", (f"If-Modified-Since: {since}",),
             (f"If-Modified-Since: {nginx_since}",), 1.0),
            ("100 KB file, keep-alive, against nginx", "/hundred.txt", (), (), 1.0),
            ("connection per request, against nginx", "/a.txt", ("Connection: close",), ("Connection: close",), 0.5),
        ]
        for name, path, ours_headers, theirs_headers, goal in cases:
            self.Pairs(Ratio(name, goal), lambda: self.Wrk(self.port, path, ours_headers),
                       lambda: self.Wrk(self.nginx_port, path, theirs_headers))

    def Batches(self):
        """Connection per request in batches on one instance, the tenth
        against the first, as a server that slows after bursts shows it.
        Each batch is paired with one of nginx, so that a change in the
        machine's load between the first and the tenth cancels out."""
        ours, theirs = [], []
        for batch in range(kBatches):
            if batch % 2 == 0:
                ours.append(self.Wrk(self.port, "/a.txt", ("Connection: close",)))
                theirs.append(self.Wrk(self.nginx_port, "/a.txt", ("Connection: close",)))
            else:
                theirs.append(self.Wrk(self.nginx_port, "/a.txt", ("Connection: close",)))
                ours.append(self.Wrk(self.port, "/a.txt", ("Connection: close",)))
        ratio = Ratio("tenth batch against the first, each vs nginx", 0.9, unit="")
        ratio.Add(ours[-1] / theirs[-1], ours[0] / theirs[0])
        self.Report(ratio)
        self.lines.append("  batches (ours/nginx): " + " ".join(f"{o:.0f}/{t:.0f}" for o, t in zip(ours, theirs)))
        print(self.lines[-1], flush=True)

    def Grants(self):
        # Every answer must be the one asked for: a refused login or grant
        # would be fast. Each thread counts the others; wrk prints the sum.
        checked = ('local threads = {}\n'
                   'function setup(thread) table.insert(threads, thread) end\n'
                   'function init() wrong = 0 end\n'
                   'function response(status) if status ~= expected then wrong = wrong + 1 end end\n'
                   'function done()\n'
                   '  local sum = 0\n'
                   '  for _, thread in ipairs(threads) do sum = sum + thread:get("wrong") end\n'
                   '  io.write("Unexpected answers: " .. sum .. "\\n")\n'
                   'end\n')
        grant = self.folder / "grant.lua"
        grant.write_text('wrk.method = "POST"\n'
                         'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"\n'
                         'wrk.body = "grant_type=client_credentials&scope=2&client_id=svcapp&client_secret=s3cret"\n'
                         'expected = 200\n' + checked)
        login = self.folder / "login.lua"
        login.write_text('wrk.method = "POST"\n'
                         'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"\n'
                         f'wrk.body = "username=anna&password={kPassword.replace(" ", "+")}"\n'
                         'expected = 303\n' + checked)
        self.Pairs(Ratio("client-credentials grants against form logins", 0.3),
                   lambda: self.Wrk(self.port, "/auth/token", script=grant),
                   lambda: self.Wrk(self.port, "/login/form", script=login))

    def GoogleBenchmark(self, name, arguments, environment=None):
        program = self.build / "bench" / name
        if not os.access(program, os.X_OK):
            print(f"{name}: not built", file=sys.stderr)
            return []
        cpus = ",".join(str(cpu) for cpu in self.server_cpus)
        result = subprocess.run(["taskset", "-c", cpus, str(program), "--benchmark_format=json",
                                 *arguments], capture_output=True, text=True, timeout=3600,
                                env=dict(os.environ, **(environment or {})))
        if result.returncode != 0:
            print(f"{name}: {result.stderr[-2000:]}", file=sys.stderr)
            return []
        try:
            runs = json.loads(result.stdout)["benchmarks"]
        except (ValueError, KeyError):
            # A run that printed nothing readable gives no figures; the
            # ratio it belongs to then reports fewer pairs instead of ending
            # the whole measurement.
            print(f"{name}: no benchmark output: {result.stderr[-2000:]}", file=sys.stderr)
            return []
        return [run for run in runs if run.get("run_type") == "iteration"]

    def BenchFigures(self):
        # Flattening 100 KB in 1,000 pieces against one malloc + memcpy.
        runs = self.GoogleBenchmark("buffer_bench", ["--benchmark_filter=FlattenReplyToCharArray|FlattenReplyOneMemcpy",
                                                     f"--benchmark_repetitions={self.pairs}"])
        flatten = [run["real_time"] for run in runs if run["name"].startswith("BM_FlattenReplyToCharArray")]
        memcpy = [run["real_time"] for run in runs if run["name"].startswith("BM_FlattenReplyOneMemcpy")]
        ratio = Ratio("buffer flatten against one malloc + memcpy", 0.5, unit=" ns")
        for ours, theirs in zip(memcpy, flatten):
            ratio.Add(ours, theirs)
        self.Report(ratio)
        # SELECT 1 through Database against libpq, interleaved by the bench's rounds.
        runs = self.GoogleBenchmark("database_bench", ["--benchmark_filter=^SelectOne(Cached)?/"],
                                    {"VANTOREL_DATABASE_BENCH_ROUNDS": str(self.pairs)})
        for label, prefix in (("SELECT 1 against PQexec, no statement cache", "SelectOne/"),
                              ("SELECT 1 against PQexec, statement cache", "SelectOneCached/")):
            ratio = Ratio(label, 0.95)
            for run in runs:
                if run["name"].startswith(prefix) and "database/s" in run:
                    ratio.Add(run["database/s"], run["libpq/s"])
            self.Report(ratio)
        # An ACME request's signed body (ES256) against bare EVP_DigestSign + base64url.
        runs = self.GoogleBenchmark("acme_jws_bench", ["--benchmark_filter=AcmeSignedBody|BareDigestSignBase64Url",
                                                       f"--benchmark_repetitions={self.pairs}"])
        body = [run["real_time"] for run in runs if run["name"].startswith("BM_AcmeSignedBody")]
        bare = [run["real_time"] for run in runs if run["name"].startswith("BM_BareDigestSignBase64Url")]
        ratio = Ratio("ACME signed body against bare EVP_DigestSign + base64url", 0.8, unit=" ns")
        for ours, theirs in zip(bare, body):
            ratio.Add(ours, theirs)
        self.Report(ratio)
        # Schema generation at four times the generated types against once.
        runs = self.GoogleBenchmark("schema_check_bench", ["--benchmark_filter=SchemaGeneration",
                                                           f"--benchmark_repetitions={self.pairs}"])
        times = {}
        for run in runs:
            times.setdefault(run["name"].split("/")[1], []).append(run["real_time"])
        if len(times) == 2:
            once, four = sorted(times, key=int)
            ratio = Ratio("schema generation, 4x the types against 1x", 4.6, higher=False, unit=" ms")
            for ours, theirs in zip(times[four], times[once]):
                ratio.Add(ours, theirs)
            self.Report(ratio)
        self.StatisticsFigures()
        self.ScanFilesFigures()
        self.MailStoreFigures()
        self.MessageIdFigures()
        self.MailProfileFigures()
        self.OAuthCacheFigures()
        self.DocumentFigures()
        self.JobLoadFigures()
        self.SmsReportFigures()
        self.ScriptFigures()
        self.ModemExclusionFigures()
        self.DocumentActionFigures()
        self.HistoryStampFigures()
        self.OptimizeFilesFigures()
        self.SaveFileFigures()
        self.FileSavingFigures()
        self.ChangeApplyFigures()
        self.LoadFilesFigures()
        self.FileOutputFigures()
        self.PdfConverterFigures()
        self.UploadFigures()
        self.SaveDocumentFigures()
        self.UserDetailsFigures()
        self.KeyRowCountFigures()
        self.EraseDocumentFigures()
        self.LiveNotifyFigures()
        self.SetMetadataFigures()
        self.SendRequestFigures()
        self.GeneralLockFigures()
        self.ActionServiceCallFigures()
        self.LiveUsersListFigures()
        self.CryptoActionFigures()
        self.ReceiveScanFigures()
        self.XsltTemplateCacheFigures()
        self.TransformFigures()
        self.ServiceResponseFigures()
        self.SqlQueryFigures()
        self.XsltRowsFigures()
        self.ExportJobFigures()
        self.ApiDecodingFigures()
        self.ImportJobFigures()
        self.ForceImportFigures()
        self.StatisticsLoadFigures()

    def NanosecondsOf(self, bench, exact=False):
        """A function giving the real time in nanoseconds of one benchmark of BENCH, by its name (its whole name
        with EXACT, else the name before its arguments); 0 when it did not run."""
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

        def Nanoseconds(name):
            runs = self.GoogleBenchmark(bench, [f"--benchmark_filter=^{name}{'$' if exact else '/'}"])
            return runs[0]["real_time"] * scale[runs[0]["time_unit"]] if runs else 0.0

        return Nanoseconds

    def JobLoadFigures(self):
        # LoadJobs of 10 000 stored jobs against libpq + QDomDocument::setContent
        # of the same rows; each run alternates the two and names both times,
        # in its counters or, over its bound, in its error.
        ratio = Ratio("LoadJobs against libpq + setContent", 1.5, higher=False, unit=" ms")
        for _ in range(self.pairs):
            for run in self.GoogleBenchmark("job_load_bench", []):
                if "load_ms" in run:
                    ratio.Add(run["load_ms"], run["reference_ms"])
                    continue
                figures = re.search(r"load ([\d.]+) ms, reference ([\d.]+) ms", run.get("error_message", ""))
                if figures:
                    ratio.Add(float(figures.group(1)), float(figures.group(2)))
        self.Report(ratio)

    def ScriptFigures(self):
        # Three loops as compiled pages against the same while loops in
        # /usr/bin/python3 (timed inside python), repetitions in one run.
        runs = self.GoogleBenchmark("script_bench", [f"--benchmark_repetitions={self.pairs}"])
        for index, label in enumerate(("10^6 integer additions in a for loop",
                                       "10^6 reads and writes of one hash member",
                                       "10^5 concatenations of three texts")):
            page = [run["real_time"] for run in runs if run["name"].startswith(f"BM_ScriptLoop/{index}/")]
            python = [run["real_time"] for run in runs if run["name"].startswith(f"BM_PythonLoop/{index}/")]
            ratio = Ratio(f"script page against python3: {label}", 2.0, higher=False, unit=" ms")
            for ours, theirs in zip(page, python):
                ratio.Add(ours, theirs)
            self.Report(ratio)

    def MailStoreFigures(self):
        # The mail store's call pattern on the session's own connection: the
        # extended read of a 10 000-message folder against a SELECT of the
        # same columns block-fetched alike, and DbAddMessage against a bare
        # RoutineCall of praddimapmsg; each pair from two runs in turns.
        Nanoseconds = self.NanosecondsOf("mail_store_bench")

        for label, ours, theirs, goal in (
                ("extended folder read against a plain SELECT", "BM_GetMessagesExtended", "BM_PlainSelect", 1.5),
                ("DbAddMessage against a bare RoutineCall", "BM_AddMessage", "BM_BareAddMessage", 1.2)):
            self.Pairs(Ratio(label, goal, higher=False, unit=" ns"), lambda name=ours: Nanoseconds(name),
                       lambda name=theirs: Nanoseconds(name))

    def MessageIdFigures(self):
        # NewMessageId on 8 threads against an atomic increment writing the
        # same text with std::to_chars: at least half its rate, so at most
        # twice its time per id; each pair from two runs back to back, in
        # turns.
        Nanoseconds = self.NanosecondsOf("message_id_bench", exact=True)
        self.Pairs(Ratio("NewMessageId, 8 threads, against an atomic increment with std::to_chars", 2, higher=False,
                         unit=" ns"),
                   lambda: Nanoseconds("BM_NewMessageId/real_time/threads:8"),
                   lambda: Nanoseconds("BM_AtomicIncrementToChars/real_time/threads:8"))
    def MailProfileFigures(self):
        # The mail-synchronisation service's profile read, 500 profiles with
        # 10 folder rows each through prgetprofiles, against the same rows by
        # two plain SELECTs block-fetched alike on the same connection; each
        # pair from two runs in turns.
        Nanoseconds = self.NanosecondsOf("mail_profiles_bench")
        self.Pairs(Ratio("500 profiles with their folder rows against plain SELECTs", 1.5, higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_LoadProfiles"), lambda: Nanoseconds("BM_PlainSelects"))

    def OAuthCacheFigures(self):
        # The client token cache's bearer of a cached token from 1, 4 and 8
        # threads against an unordered_map lookup under the same lock words,
        # and its maintenance pass over 10 000 tokens, none due, against one
        # pass over the same map reading each expiry; each pair from two
        # runs back to back, in turns.
        Nanoseconds = self.NanosecondsOf("oauth_token_cache_bench", exact=True)

        cases = [(f"bearer of a cached token, {threads} thread(s), against a map lookup",
                  f"BM_GetBearerCached/real_time/threads:{threads}",
                  f"BM_ReferenceLookupUnderLockWords/real_time/threads:{threads}") for threads in (1, 4, 8)]
        cases.append(("maintenance pass, 10 000 tokens, against one map pass", "BM_MaintainNoneDue",
                      "BM_ReferencePassReadingExpiries"))
        for label, ours, theirs in cases:
            self.Pairs(Ratio(label, 2, higher=False, unit=" ns"), lambda name=ours: Nanoseconds(name),
                       lambda name=theirs: Nanoseconds(name))

    def SmsReportFigures(self):
        # FindReportTarget over 100 000 open entries against an unordered_map
        # lookup of the same keys; both sides timed in turns inside each run.
        runs = self.GoogleBenchmark("sms_report_lookup_bench", [f"--benchmark_repetitions={self.pairs}"])
        ratio = Ratio("SMS report lookup against an unordered_map", 0.8)
        for run in runs:
            if "store/s" in run:
                ratio.Add(run["store/s"], run["map/s"])
        self.Report(ratio)

    def ModemExclusionFigures(self):
        # Dropping excluded lines from 1 MiB of modem output with 20 entries
        # against erasing them from a std::string found with find per entry;
        # one run of each, back to back, in turns.
        def BytesPerSecond(name):
            runs = self.GoogleBenchmark("modem_exclusion_bench", [f"--benchmark_filter=^{name}$"])
            return runs[0].get("bytes_per_second", 0.0) if runs else 0.0

        self.Pairs(Ratio("modem excluded lines against find and erase", 0.8, unit=" B/s"),
                   lambda: BytesPerSecond("BM_ModemDropExcludedLines"),
                   lambda: BytesPerSecond("BM_ModemDropExcludedLinesReference"))

    def OptimizeFilesFigures(self):
        # The optimize-files run over 1 000 identical pairs of 256 KiB files
        # against reading, hashing and comparing them; the bench runs the
        # pairs itself, interleaved, and names each round's two times.
        ratio = Ratio("optimize files against read + CRC-64 + memcmp", 0.5, unit=" files/s")
        runs = self.GoogleBenchmark("optimize_files_bench", [], {"VANTOREL_OPTIMIZE_BENCH_ROUNDS": str(self.pairs)})
        for run in runs:
            for round_index in range(self.pairs):
                ours, theirs = run.get(f"run_s_{round_index}"), run.get(f"yardstick_s_{round_index}")
                if ours and theirs:
                    ratio.Add(2000 / ours, 2000 / theirs)
        self.Report(ratio)

    def ScanFilesFigures(self):
        # The scan-files analysis of a store of 20 000 files against walking
        # the same tree with readdir and making the same look-up for each
        # file through libpq; the bench runs the rounds itself, interleaved,
        # and names each round's two times.
        ratio = Ratio("scan-files analysis against readdir + the same look-up through libpq", 0.7, unit=" files/s")
        runs = self.GoogleBenchmark("scan_files_bench", [], {"VANTOREL_SCAN_BENCH_ROUNDS": str(self.pairs)})
        for run in runs:
            for round_index in range(self.pairs):
                ours, theirs = run.get(f"run_s_{round_index}"), run.get(f"reference_s_{round_index}")
                if ours and theirs:
                    ratio.Add(20000 / ours, 20000 / theirs)
        self.Report(ratio)

    def StatisticsFigures(self):
        # The hourly roll-over against a deep copy of the slot it makes, and a
        # cache hit's statistics update, and a whole lookup with it, against
        # the update before the sum of squares and the misses joined it; each
        # pair from two runs back to back, in turns.
        Nanoseconds = self.NanosecondsOf("statistics_bench", exact=True)

        for label, ours, theirs, goal in (
                ("statistics roll-over against copying its slot", "BM_NextSlot", "BM_CopySlotMade", 3),
                ("statistics roll-over against copying its slot into a ring slot as cold as the one it reuses",
                 "BM_NextSlot", "BM_CopySlotMadeIntoRing", 3),
                ("statistics roll-over of an hour in which every entry was active, against copying its slot",
                 "BM_NextSlotEveryEntryActive", "BM_CopySlotMade", 3),
                ("cache hit update against the landed one", "BM_HitWithSumOfSquares", "BM_HitWithoutSumOfSquares",
                 1.1),
                ("cache lookup with its statistics against the landed one", "BM_LookupWithCounters",
                 "BM_LookupWithoutCounters", 1.1)):
            self.Pairs(Ratio(label, goal, higher=False, unit=" ns"), lambda name=ours: Nanoseconds(name),
                       lambda name=theirs: Nanoseconds(name))
        # The report of a slot with 50 types, 1 000 queries and 200 actions
        # into a reply, against the same pieces and numbers appended to one
        # std::string with std::to_chars.
        ReportNanoseconds = self.NanosecondsOf("statistics_report_bench", exact=True)
        self.Pairs(Ratio("statistics report against a to_chars writer into one string", 2, higher=False, unit=" ns"),
                   lambda: ReportNanoseconds("BM_StatisticsReport"),
                   lambda: ReportNanoseconds("BM_StatisticsReportReference"))

    def StatisticsLoadFigures(self):
        # The start-up's load of 840 stored hours of 50 document types
        # through the statistics procedures, against the same rows read with
        # prepared SELECTs on the same connection; each pair from two runs in
        # turns.
        Nanoseconds = self.NanosecondsOf("statistics_load_bench")
        self.Pairs(Ratio("statistics load of 840 hours against plain SELECTs", 2, higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_Load"), lambda: Nanoseconds("BM_Reference"))

    def DocumentFigures(self):
        # A cached document's XML appended to a reply and written to a
        # loopback socket, against a page-cache file of the same size written
        # the same way, from 1 and 8 threads, in bytes per second; each pair
        # from two runs back to back, in turns, as below.
        def BytesPerSecond(name):
            runs = self.GoogleBenchmark("document_xml_socket_bench", [f"--benchmark_filter=^{name}$"])
            return runs[0].get("bytes_per_second", 0.0) if runs else 0.0

        for threads in (1, 8):
            self.Pairs(Ratio(f"cached document XML to a socket, {threads} thread(s), against a page-cache file", 0.5,
                             unit=" B/s"),
                       lambda count=threads: BytesPerSecond(f"BM_CachedDocumentXmlToLoopback/real_time/threads:{count}"),
                       lambda count=threads: BytesPerSecond(f"BM_CachedPageFileToLoopback/real_time/threads:{count}"))
        # The cold load of a document with 3 arrays of 100 rows and a linked
        # user through the cache, against the same read routines called and
        # fetched on one connection without building a document.
        Nanoseconds = self.NanosecondsOf("document_load_bench")

        self.Pairs(Ratio("cold document load against its bare read routines", 1.3, higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_ColdLoad"), lambda: Nanoseconds("BM_SameStatements"))
        # The same, against the routines with every row's values fetched as
        # the load binds them (the bare reads fetch rows without values).
        self.Pairs(Ratio("cold document load against its read routines fetching the values", 1.3, higher=False,
                         unit=" ns"),
                   lambda: Nanoseconds("BM_ColdLoad"), lambda: Nanoseconds("BM_SameStatementsFetchingValues"))

    def DocumentActionFigures(self):
        # <get-document> of a cached order and <get-history><list/> of its
        # cached versions through the dispatcher, written to a loopback
        # socket, against a page-cache file as long as each reply, from 1
        # and 8 threads, in bytes per second; each pair from two runs back
        # to back, in turns.
        def BytesPerSecond(name):
            runs = self.GoogleBenchmark("document_actions_socket_bench", [f"--benchmark_filter=^{name}$"])
            return runs[0].get("bytes_per_second", 0.0) if runs else 0.0

        for action, label in ((0, "get-document of a cached order"), (1, "get-history list of a cached list")):
            for threads in (1, 8):
                self.Pairs(Ratio(f"{label} to a socket, {threads} thread(s), against a page-cache file", 0.5,
                                 unit=" B/s"),
                           lambda a=action, t=threads: BytesPerSecond(
                               f"BM_DocumentActionToLoopback/{a}/real_time/threads:{t}"),
                           lambda a=action, t=threads: BytesPerSecond(
                               f"BM_ReplySizedPageToLoopback/{a}/real_time/threads:{t}"))

    def HistoryStampFigures(self):
        # WriteHistory with two dependent nodes against the same four pi_
        # CALL texts through PQexecParams on the same cluster; each pair
        # from two runs back to back, in turns.
        Nanoseconds = self.NanosecondsOf("history_stamp_bench")

        self.Pairs(Ratio("WriteHistory, two dependent nodes, against the same CALLs through libpq", 1.3,
                         higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_WriteHistoryTwoNodes"), lambda: Nanoseconds("BM_SameCallsThroughLibpq"))
        # The save and commit of a document whose 20 rows changed, against
        # the same save routine calls, begins and commits sent through libpq.
        SaveNanoseconds = self.NanosecondsOf("document_save_bench")

        self.Pairs(Ratio("document save and commit against the same calls through libpq", 1.3, higher=False,
                         unit=" ns"),
                   lambda: SaveNanoseconds("BM_DocumentSave"), lambda: SaveNanoseconds("BM_SameCallsLibpq"))

    def SaveFileFigures(self):
        # The file work of a save storing 100 uploads (journal, links,
        # flushes, commit mark, sources removed) against a rename(2) loop
        # over the same files flushing each file and the folder once, in
        # files per second; the flushes per save are printed beside.
        def Rate(name):
            runs = self.GoogleBenchmark("save_file_moves_bench", [f"--benchmark_filter=^{name}/"])
            if runs:
                print(f"{name}: {runs[0].get('syncs', 0):.0f} syncs per save", flush=True)
            return runs[0].get("items_per_second", 0.0) if runs else 0.0

        self.Pairs(Ratio("a save's file work for 100 uploads against a rename loop syncing once", 0.5),
                   lambda: Rate("BM_SaveFileWork"), lambda: Rate("BM_RenameLoopSyncingOnce"))

    def FileSavingFigures(self):
        # 1 000 save-file writes of 4 KiB against an open/write/fsync/rename
        # loop, and a 100-entry zip archive against zlib's deflate of the same
        # bytes at the same level, in files or entries per second.
        def Rate(name):
            runs = self.GoogleBenchmark("file_saving_bench", [f"--benchmark_filter=^{name}/"])
            return runs[0].get("items_per_second", 0.0) if runs else 0.0

        self.Pairs(Ratio("save-file writes of 4 KiB against open/write/fsync/rename", 0.8),
                   lambda: Rate("BM_SaveFileToPath"), lambda: Rate("BM_OpenWriteFsyncRename"))
        self.Pairs(Ratio("a 100-entry zip archive against zlib deflate of the same bytes", 0.9),
                   lambda: Rate("BM_ZipArchive"), lambda: Rate("BM_ZlibDeflate"))

    def ChangeApplyFigures(self):
        # A change to an order of 300 item rows, every field changed,
        # applied in memory against the ps_ calls of those rows through
        # libpq; the allocations of an apply that changes nothing are
        # printed beside.
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

        def Nanoseconds(name):
            runs = self.GoogleBenchmark("change_apply_bench", [f"--benchmark_filter=^{name}/"])
            if runs and name == "BM_ApplyUnchanged":
                print(f"{name}: {runs[0].get('allocations_per_field', 0):.3f} allocations per field", flush=True)
            return runs[0]["real_time"] * scale[runs[0]["time_unit"]] if runs else 0.0

        Nanoseconds("BM_ApplyUnchanged")
        self.Pairs(Ratio("applying a change to 300 rows against their ps_ calls through libpq", 0.1, higher=False,
                         unit=" ns"),
                   lambda: Nanoseconds("BM_ApplyChange"), lambda: Nanoseconds("BM_SameCallsLibpq"))

    def LoadFilesFigures(self):
        # load-files of a 10 MiB file as Base64 against read(2) of the file
        # and EVP_EncodeBlock, in bytes per second.
        def Rate(name):
            runs = self.GoogleBenchmark("load_files_bench", [f"--benchmark_filter=^{name}$"])
            return runs[0].get("bytes_per_second", 0.0) if runs else 0.0

        self.Pairs(Ratio("load-files of 10 MiB as Base64 against read + EVP_EncodeBlock", 0.8),
                   lambda: Rate("BM_LoadFilesBase64"), lambda: Rate("BM_ReadEncodeBlock"))

    def FileOutputFigures(self):
        # save-file of 1 MiB of Base64 content to a path against the Base64
        # decoder, write(2) and fsync(2) of the same bytes, in bytes per
        # second.
        def Rate(name):
            runs = self.GoogleBenchmark("file_output_bench", [f"--benchmark_filter=^{name}/"])
            return runs[0].get("bytes_per_second", 0.0) if runs else 0.0

        self.Pairs(Ratio("save-file of 1 MiB of Base64 against decode + write + fsync", 0.7),
                   lambda: Rate("BM_SaveFileBase64"), lambda: Rate("BM_DecodeWriteFsync"))

    def PdfConverterFigures(self):
        # A one-page HTML through the converter's queue, and as save-file
        # through the dispatcher into a file, against wkhtmltopdf run directly
        # on the same file, in conversions per second; eight callers at once
        # against eight single conversions, in seconds.
        def Rate(name):
            runs = self.GoogleBenchmark("pdf_converter_bench", [f"--benchmark_filter=^{name}/",
                                                                "--benchmark_min_time=5"])
            return runs[0].get("items_per_second", 0.0) if runs else 0.0

        def Seconds(name, conversions):
            rate = Rate(name)
            return conversions / rate if rate > 0 else 0.0

        self.Pairs(Ratio("a one-page PDF through the converter against wkhtmltopdf directly", 0.9),
                   lambda: Rate("BM_QueuePdfJob"), lambda: Rate("BM_WkhtmltopdfDirect"))
        self.Pairs(Ratio("a one-page HTML through save-file against wkhtmltopdf directly", 0.9),
                   lambda: Rate("BM_SaveFilePdf"), lambda: Rate("BM_WkhtmltopdfDirect"))
        self.Pairs(Ratio("eight PDF jobs at once against eight single ones", 1.1, higher=False, unit=" s"),
                   lambda: Seconds("BM_QueuePdfJobsAtOnce", 8), lambda: Seconds("BM_QueuePdfJob", 8))

    def UploadFigures(self):
        # Browser uploads over loopback, received and stored with their
        # records, against a loopback receive into a file flushed once: a
        # 64 MiB file in bytes per second, 200 files of 64 KiB in files per
        # second.
        def Rate(name, counter):
            runs = self.GoogleBenchmark("upload_bench", [f"--benchmark_filter=^{name}/"])
            return runs[0].get(counter, 0.0) if runs else 0.0

        self.Pairs(Ratio("an upload of 64 MiB against a loopback receive into a file, one fsync", 0.5),
                   lambda: Rate("BM_UploadLargeFile", "bytes_per_second"),
                   lambda: Rate("BM_ReferenceLargeFile", "bytes_per_second"))
        self.Pairs(Ratio("200 uploads of 64 KiB against loopback receives into files, one fsync each", 0.4),
                   lambda: Rate("BM_UploadSmallFiles", "items_per_second"),
                   lambda: Rate("BM_ReferenceSmallFiles", "items_per_second"))

    def SaveDocumentFigures(self):
        # save-document of a cached invoice with three changed rows and one
        # trigger through the context of a prepared instance, against the
        # same begins, ps_ calls, trigger call and commits through libpq's
        # PQexecParams in the same run; then the throughput and the lock
        # passes started again of eight contending savers, printed beside.
        Nanoseconds = self.NanosecondsOf("save_document_bench")

        self.Pairs(Ratio("save-document of an invoice, three rows and a trigger, against the same calls through "
                         "libpq", 1.3, higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_SaveThroughContext"), lambda: Nanoseconds("BM_SameCallsLibpq"))
        for run in self.GoogleBenchmark("save_document_bench", ["--benchmark_filter=^BM_EightContending"]):
            print(f"eight contending savers: {run.get('saves_per_s', 0):.1f} saves/s, "
                  f"{run.get('lock_pass_restarts', 0):.0f} lock passes started again", flush=True)

    def UserDetailsFigures(self):
        # The user-details element of a cached user against one snprintf
        # writing the same bytes; each pair from two runs back to back, in
        # turns.
        def Rate(name):
            runs = self.GoogleBenchmark("user_details_bench", [f"--benchmark_filter=^{name}$"])
            return runs[0].get("items_per_second", 0.0) if runs else 0.0

        self.Pairs(Ratio("user-details element of a cached user against one snprintf", 0.5),
                   lambda: Rate("BM_WriteUserDetails"), lambda: Rate("BM_ReferenceSnprintf"))

    def KeyRowCountFigures(self):
        # The row visibility check on the slot's reused role connection
        # against the same SELECT through libpq's PQexec on an open
        # connection of the same login; then the check of a role without the
        # filter bit (no statement) against the filtered one.
        Nanoseconds = self.NanosecondsOf("key_row_count_bench")

        self.Pairs(Ratio("admin-filter row count on a reused role connection against the same SELECT through libpq",
                         1.3, higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_CountKeyRowsReusedSlot"), lambda: Nanoseconds("BM_SameSelectLibpq"))
        self.Pairs(Ratio("admin-filter row count, filtered role against a role without the filter bit", 50,
                         unit=" ns"),
                   lambda: Nanoseconds("BM_CountKeyRowsReusedSlot"), lambda: Nanoseconds("BM_CountKeyRowsUnfiltered"))

    def Solve(self, body):
        """POSTs an actions request as anna (Basic); answers the reply's text."""
        status, _, reply = self.instance.Fetch("POST", "/solve", {"Authorization": kAnnaBasic,
                                                                   "Content-Type": "text/xml"}, body.encode())
        if status != 200:
            sys.exit(f"bench_ratios: /solve answered {status}: {reply[:500]!r}")
        return reply.decode()

    def WrkRequests(self, path, script, connections=kConnections):
        """One wrk run of SCRIPT; answers its rate and the number of requests it made."""
        cpus = ",".join(str(cpu) for cpu in self.client_cpus)
        threads = str(min(len(self.client_cpus), connections))
        result = subprocess.run(["taskset", "-c", cpus, "wrk", "-t", threads, "-c", str(connections), "-d",
                                 f"{self.seconds}s", "-s", str(script), f"http://127.0.0.1:{self.port}{path}"],
                                capture_output=True, text=True, timeout=120)
        wrong = re.search(r"Unexpected answers: (\d+)", result.stdout)
        if result.returncode != 0 or "Socket errors" in result.stdout or (wrong and wrong.group(1) != "0"):
            print(f"wrk on {path}:\n{result.stdout}{result.stderr}", file=sys.stderr)
        return (float(re.search(r"Requests/sec:\s*([\d.]+)", result.stdout).group(1)),
                int(re.search(r"(\d+) requests in", result.stdout).group(1)))

    def AllocationsPerRequest(self, path, script):
        """The server's malloc, calloc and realloc calls over one wrk run,
        per request, counted by perf on probes of the C library (root only;
        None when they cannot be set). The probes slow the server: the rates
        come from runs without them."""
        libc = next((line.split("=>")[1].strip() for line in subprocess.run(
            ["ldconfig", "-p"], capture_output=True, text=True).stdout.splitlines() if "libc.so.6 " in line), None)
        if libc is None or shutil.which("perf") is None:
            return None
        names = ("malloc", "calloc", "realloc")
        known = subprocess.run(["perf", "probe", "-l"], capture_output=True, text=True).stdout
        added = [name for name in names if f"probe_libc:{name} " not in known and subprocess.run(
            ["perf", "probe", "-q", "-x", libc, "-a", name], capture_output=True).returncode == 0]
        try:
            events = ",".join(f"probe_libc:{name}" for name in names)
            counter = subprocess.Popen(["perf", "stat", "-x", ",", "-e", events, "-p",
                                        str(self.instance.demo.ServerPid())], stderr=subprocess.PIPE, text=True)
            time.sleep(0.5)
            _, requests = self.WrkRequests(path, script)
            counter.send_signal(2)
            counts = counter.communicate(timeout=30)[1]
            calls = sum(int(line.split(",")[0]) for line in counts.splitlines()
                        if line.split(",")[0].isdigit() and "probe_libc:" in line)
            return calls / requests if requests else None
        except (OSError, subprocess.SubprocessError, ValueError):
            return None
        finally:
            for name in added:
                subprocess.run(["perf", "probe", "-q", "-d", f"probe_libc:{name}"], capture_output=True)

    def ActionsFigures(self):
        # An actions request over HTTP as a client sends it (Basic,
        # keep-alive): get-document of a cached invoice against a static
        # file of its reply's size, both from the instance; then <uuid/>
        # alone, its rate and the server's allocations per request.
        saved = self.Solve('<request><save-document><invoice dkey="#i"><kind changed="true">invoice</kind>'
                           '<total changed="true">1210.00</total><note changed="true">benchmark</note><items>' +
                           "".join(f'<item skey="#{n}"><description changed="true">item {n}</description>'
                                   f'<quantity changed="true">{n}</quantity><unit_price changed="true">10.00'
                                   '</unit_price></item>' for n in range(1, 11)) +
                           '</items></invoice></save-document></request>')
        key = re.search(r'<save-result type="ok"[^>]*\bdkey="(\d+)"', saved)
        if key is None:
            sys.exit(f"bench_ratios: the invoice was not saved: {saved[:500]}")
        get = f'<request><get-document><document type="invoice" dkey="{key.group(1)}"/></get-document></request>'
        reply = self.Solve(get)  # also loads the invoice into the cache
        if 'session="ok"' not in reply or "<invoice " not in reply:
            sys.exit(f"bench_ratios: get-document answered {reply[:500]}")
        (self.instance.www / "reply.xml").write_bytes(reply.encode())
        scripts = {}
        for name, body in (("get", get), ("uuid", "<request><uuid/></request>")):
            scripts[name] = self.folder / f"{name}.lua"
            scripts[name].write_text(
                'wrk.method = "POST"\n'
                f'wrk.headers["Authorization"] = "{kAnnaBasic}"\n'
                'wrk.headers["Content-Type"] = "text/xml"\n'
                f"wrk.body = '{body}'\n"
                'local threads = {}\n'
                'function setup(thread) table.insert(threads, thread) end\n'
                'function init() wrong = 0 end\n'
                'function response(status, headers, body)\n'
                '  if status ~= 200 or not body:find(\'session="ok"\', 1, true) then wrong = wrong + 1 end\n'
                'end\n'
                'function done()\n'
                '  local sum = 0\n'
                '  for _, thread in ipairs(threads) do sum = sum + thread:get("wrong") end\n'
                '  io.write("Unexpected answers: " .. sum .. "\\n")\n'
                'end\n')
        self.Pairs(Ratio(f"get-document of a cached invoice ({len(reply)} bytes) against that size statically", 0.5),
                   lambda: self.WrkRequests("/solve", scripts["get"])[0], lambda: self.Wrk(self.port, "/reply.xml"))
        rates = [self.WrkRequests("/solve", scripts["uuid"])[0] for _ in range(self.pairs)]
        line = (f"<uuid/> actions requests: median {statistics.median(rates):.0f}/s "
                f"(runs {min(rates):.0f}-{max(rates):.0f}, n={len(rates)})")
        for name in ("uuid", "get"):
            allocations = self.AllocationsPerRequest("/solve", scripts[name])
            line += (f"; {name}: {allocations:.1f} server allocations per request" if allocations is not None
                     else f"; {name}: allocations not counted (perf probes unavailable)")
        self.lines.append(line)
        print(line, flush=True)

    def CheckedPost(self, name, body, content_type, wanted):
        """A wrk script POSTing BODY as anna that counts the answers which
        are not 200 or lack WANTED."""
        script = self.folder / f"{name}.lua"
        script.write_text('wrk.method = "POST"\n'
                          f'wrk.headers["Authorization"] = "{kAnnaBasic}"\n'
                          f'wrk.headers["Content-Type"] = "{content_type}"\n'
                          f"wrk.body = '{body}'\n"
                          'local threads = {}\n'
                          'function setup(thread) table.insert(threads, thread) end\n'
                          'function init() wrong = 0 end\n'
                          'function response(status, headers, body)\n'
                          f'  if status ~= 200 or not body:find(\'{wanted}\', 1, true) then wrong = wrong + 1 end\n'
                          'end\n'
                          'function done()\n'
                          '  local sum = 0\n'
                          '  for _, thread in ipairs(threads) do sum = sum + thread:get("wrong") end\n'
                          '  io.write("Unexpected answers: " .. sum .. "\\n")\n'
                          'end\n')
        return script

    def Compilations(self, run):
        """The stylesheets libxslt compiled in the server while RUN ran,
        counted by perf on a probe of xsltParseStylesheetDoc (root only;
        None when it cannot be set)."""
        libraries = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout.splitlines()
        library = next((line.split("=>")[1].strip() for line in libraries if "libxslt.so.1 " in line), None)
        if library is None or shutil.which("perf") is None:
            return None
        event = "probe_libxslt:xsltParseStylesheetDoc"
        known = subprocess.run(["perf", "probe", "-l"], capture_output=True, text=True).stdout
        added = f"{event} " not in known and subprocess.run(
            ["perf", "probe", "-q", "-x", library, "-a", "xsltParseStylesheetDoc"],
            capture_output=True).returncode == 0
        try:
            counter = subprocess.Popen(["perf", "stat", "-x", ",", "-e", event, "-p",
                                        str(self.instance.demo.ServerPid())], stderr=subprocess.PIPE, text=True)
            time.sleep(0.5)
            run()
            counter.send_signal(2)
            counts = counter.communicate(timeout=30)[1]
            return sum(int(line.split(",")[0]) for line in counts.splitlines()
                       if line.split(",")[0].isdigit() and event in line)
        except (OSError, subprocess.SubprocessError, ValueError):
            return None
        finally:
            if added:
                subprocess.run(["perf", "probe", "-q", "-d", event], capture_output=True)

    def CallProfile(self, script):
        """Where one service call's time goes: perf samples of the server
        with their call stacks over a wrk run of SCRIPT at 8 connections, as
        the share of the call (ExecuteServiceCall and below) spent under
        each part's functions; None without perf."""
        if shutil.which("perf") is None:
            return None
        data = self.folder / "service.perf"
        recorder = subprocess.Popen(["perf", "record", "-q", "-F", "299", "--call-graph", "dwarf,16384", "-o",
                                     str(data), "-p", str(self.instance.demo.ServerPid())],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        self.WrkRequests("/soap/service/jsontwo", script, 8)
        recorder.send_signal(2)
        recorder.wait(timeout=120)
        report = subprocess.run(["perf", "report", "-i", str(data), "--children", "--stdio", "-g", "none",
                                 "--sort", "symbol", "--percent-limit", "0.1"], capture_output=True, text=True,
                                timeout=1800).stdout
        below = {}
        for line in report.splitlines():
            # The symbol ends where a run of blanks begins: columns may follow.
            found = re.match(r"\s*([\d.]+)%\s+[\d.]+%\s+\[.\]\s+(.+?)(?:\s{2,}.*)?$", line)
            if found:
                below.setdefault(found.group(2), float(found.group(1)))
        call = below.get("vantorel::ExecuteServiceCall", 0.0)
        if call <= 0:
            return None
        parts = [("access check", ["vantorel::ServiceRegistry::CheckAccess"]),
                 ("transforms", ["vantorel::XsltProcessor::Run"]),
                 ("DOM and JSON", ["vantorel::DecodeApiInput", "vantorel::ParseActionsText",
                                   "vantorel::WriteServiceResponse"]),
                 ("actions", ["vantorel::RunServiceActions"])]
        shares = {name: 100 * sum(below.get(symbol, 0.0) for symbol in symbols) / call for name, symbols in parts}
        shares["the rest of the call"] = 100 - sum(shares.values())
        shares["the call in the server's time"] = call
        return shares

    def ServiceFigures(self):
        # The two-substep JSON service over HTTP (Basic, keep-alive) at 1, 8
        # and 32 connections, against POST /solve of the actions request its
        # send substep runs; the stylesheets compiled over the whole run and
        # the split of one call's time beside.
        expected = NameUuid("1")
        service = self.CheckedPost("service", '{"a":1}', "application/json", expected)
        solve = self.CheckedPost("solve", '<request><uuid version="5" string="1"/></request>', "text/xml", expected)

        def Figures():
            for connections in (1, 8, 32):
                self.Pairs(Ratio(f"two-substep JSON service at {connections} connection(s) against /solve",
                                 0.3 if connections == 8 else None),
                           lambda c=connections: self.WrkRequests("/soap/service/jsontwo", service, c)[0],
                           lambda c=connections: self.WrkRequests("/solve", solve, c)[0])

        compiled = self.Compilations(Figures)
        line = ("stylesheets compiled during the service runs: " +
                (f"{compiled} (the service names three stylesheets; the first call compiles them)"
                 if compiled is not None else "not counted (perf probes unavailable)"))
        self.lines.append(line)
        print(line, flush=True)
        shares = self.CallProfile(service)
        line = ("one service call's time: " + ", ".join(f"{name} {share:.1f}%" for name, share in shares.items())
                if shares is not None else "one service call's time: not split (no perf)")
        self.lines.append(line)
        print(line, flush=True)

    def EraseDocumentFigures(self):
        # erase-document of an invoice with 20 item rows (five logged
        # fields each, and the note) through the context of a prepared
        # instance, against the same begins, protocol calls, listing cursors,
        # erase routines and commits through libpq in the same run.
        Nanoseconds = self.NanosecondsOf("erase_document_bench")

        self.Pairs(Ratio("erase-document of an invoice with 20 rows against the same calls through libpq", 1.3,
                         higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_EraseThroughContext"), lambda: Nanoseconds("BM_SameEraseCallsLibpq"))

    def LiveNotifyFigures(self):
        # NotifyLiveClients over 1 000 live records against a shared_mutex
        # loop setting an atomic and writing an eventfd per record, from 1
        # and 8 notifying threads; each pair from two runs back to back.
        def Time(name, threads):
            runs = self.GoogleBenchmark("live_notify_bench",
                                        [f"--benchmark_filter=^{name}/real_time/threads:{threads}$"])
            return runs[0].get("real_time", 0.0) if runs else 0.0

        for threads in (1, 8):
            self.Pairs(Ratio(f"NotifyLiveClients of 1 000 live records from {threads} thread(s) against a "
                             "shared_mutex loop", 1.2, higher=False, unit=" ns"),
                       lambda: Time("BM_NotifyLiveClients", threads), lambda: Time("BM_ReferenceNotify", threads))

    def SetMetadataFigures(self):
        # A 20-row set-metadata (bound UPDATEs, one transaction) against the
        # same UPDATEs and commit through libpq; the draft list from the
        # cache against the list read through its routine each time.
        Nanoseconds = self.NanosecondsOf("set_metadata_bench")

        self.Pairs(Ratio("20-row set-metadata against the same bound UPDATEs and commit through libpq", 1.3,
                         higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_SetMetadata20Rows"), lambda: Nanoseconds("BM_SameUpdatesLibpq"))
        self.Pairs(Ratio("get-draft-list from the draft cache against the uncached call", 5, unit=" ns"),
                   lambda: Nanoseconds("BM_DraftListUncached"), lambda: Nanoseconds("BM_DraftListCached"))

    def SendRequestFigures(self):
        # 1000 send-request actions (output="xml", pooled) for 1 KiB from
        # nginx against 1000 direct SendHttpRequest calls, pairs interleaved
        # inside the benchmark's one run.
        runs = self.GoogleBenchmark("send_request_bench", [])
        ratio = Ratio("send-request actions against direct SendHttpRequest", 0.9)
        for run in runs:
            pair = 0
            while f"actions_rate_{pair}" in run:
                ratio.Add(run[f"actions_rate_{pair}"], run[f"direct_rate_{pair}"])
                pair += 1
        self.Report(ratio)

    def GeneralLockFigures(self):
        # A general lock taken and released (prlock, then prunlock) as one
        # actions request through the context of a prepared instance,
        # against the same two CALLs through libpq in the same run.
        Nanoseconds = self.NanosecondsOf("general_lock_bench")

        self.Pairs(Ratio("general-lock taken and released against the same calls through libpq", 1.3,
                         higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_LockThroughContext"), lambda: Nanoseconds("BM_SameLockCallsLibpq"))

    def ActionServiceCallFigures(self):
        # An action element calling the one-step echo service through the
        # context of a prepared instance, against the same ExecuteServiceCall
        # made directly in the same run; rates from the real times.
        Nanoseconds = self.NanosecondsOf("action_service_call_bench")

        def Rate(name):
            nanoseconds = Nanoseconds(name)
            return 1e9 / nanoseconds if nanoseconds > 0 else 0.0

        self.Pairs(Ratio("action element calling the echo service against the same ExecuteServiceCall", 0.9),
                   lambda: Rate("BM_ActionCallsEchoService"), lambda: Rate("BM_DirectEchoServiceCall"))

    def LiveUsersListFigures(self):
        # The live-users list of 1 000 cached users built for one viewer and
        # compressed, against the compression alone of the same bytes built
        # in advance; each pair from two runs back to back, in turns. The
        # push's allocations are printed beside.
        def Run(name):
            runs = self.GoogleBenchmark("live_users_list_bench", [f"--benchmark_filter=^{name}$"])
            return runs[0] if runs else {}

        def Rate(name):
            return Run(name).get("items_per_second", 0.0)

        self.Pairs(Ratio("live-users list of 1 000 users built and compressed against the compression alone", 0.8),
                   lambda: Rate("BM_LiveUsersListPush"), lambda: Rate("BM_CompressPreparedList"))
        push = Run("BM_LiveUsersListPush")
        print(f"live-users list push: {push.get('allocs_per_push', 0):.1f} allocations "
              f"({push.get('new_per_push', 0):.1f} by operator new), {push.get('bytes', 0):.0f} bytes built, "
              f"{push.get('compressed', 0):.0f} sent", flush=True)

    def CryptoActionFigures(self):
        # cnthash SHA-256 and encrypt AES-256-CBC through the dispatcher
        # against the same EVP and encoder calls made directly, and convert
        # Base64 to hex against the two codecs; pairs interleaved inside the
        # benchmark's one run, with the allocations of one action beside.
        runs = self.GoogleBenchmark("crypto_actions_bench", [])
        goals = {("0", "65536"): ("cnthash SHA-256 of 64 KiB against EVP_Digest + Base64Encode", 0.9),
                 ("0", "1024"): ("cnthash SHA-256 of 1 KiB against EVP_Digest + Base64Encode", 0.5),
                 ("1", "65536"): ("encrypt AES-256-CBC of 64 KiB against the EVP calls + Base64Encode", 0.9),
                 ("1", "1024"): ("encrypt AES-256-CBC of 1 KiB against the EVP calls + Base64Encode", 0.5),
                 ("2", "65536"): ("convert Base64 to hex of 64 KiB against Base64Decode + HexEncode", 0.8)}
        for run in runs:
            arguments = dict(part.split(":", 1) for part in run["name"].split("/")[1:] if ":" in part)
            goal = goals.get((arguments.get("case"), arguments.get("bytes")))
            if goal is None:
                continue
            ratio = Ratio(*goal)
            pair = 0
            while f"actions_rate_{pair}" in run:
                ratio.Add(run[f"actions_rate_{pair}"], run[f"direct_rate_{pair}"])
                pair += 1
            self.Report(ratio)
            print(f"{goal[0].split(' against')[0]}: {run.get('allocations_per_action', 0):.0f} allocations per action",
                  flush=True)

    def ReceiveScanFigures(self):
        # The modem's receive scan over 1 MiB of pending input holding 5000
        # indications against a scan with std::string::find that copies
        # what stays; one run of each, back to back, in turns.
        def BytesPerSecond(name):
            runs = self.GoogleBenchmark("receive_scan_bench", [f"--benchmark_filter=^{name}$"])
            return runs[0].get("bytes_per_second", 0.0) if runs else 0.0

        self.Pairs(Ratio("modem receive scan of 5000 indications against find", 0.8, unit=" B/s"),
                   lambda: BytesPerSecond("BM_ReceiveScan"), lambda: BytesPerSecond("BM_ReceiveScanReference"))

    def XsltTemplateCacheFigures(self):
        # A cached stylesheet (its file's time checked) against the same
        # stylesheet loaded and compiled anew; each pair from two runs back
        # to back, in turns.
        def Rate(name):
            runs = self.GoogleBenchmark("xslt_template_cache_bench", [f"--benchmark_filter=^{name}$"])
            return runs[0].get("items_per_second", 0.0) if runs else 0.0

        self.Pairs(Ratio("stylesheet cache hit against a miss", 50.0),
                   lambda: Rate("BM_XsltTemplateHit"), lambda: Rate("BM_XsltTemplateMiss"))

    def TransformFigures(self):
        # One perform-transform step over 100 KB through the transform action
        # against the same compiled stylesheet applied by libxslt directly
        # (parse, apply, serialise); each pair from two runs back to back, in
        # turns.
        def Rate(name):
            runs = self.GoogleBenchmark("transform_bench", [f"--benchmark_filter=^{name}$"])
            return runs[0].get("bytes_per_second", 0.0) if runs else 0.0

        self.Pairs(Ratio("one-step 100 KB transform action against libxslt directly", 0.8),
                   lambda: Rate("BM_TransformActionOneStep"), lambda: Rate("BM_LibxsltDirect"))

    def ServiceResponseFigures(self):
        # A 64 KiB jsn answer encoded to JSON by the answer writer against a
        # Qt DOM parse of the same text alone; each pair from two runs back
        # to back, in turns.
        Nanoseconds = self.NanosecondsOf("service_response_bench", exact=True)

        self.Pairs(Ratio("encoding a 64 KiB jsn answer to JSON against a Qt DOM parse of it", 2.0, higher=False,
                         unit=" ns"),
                   lambda: Nanoseconds("BM_EncodeJsnAnswerToJson"), lambda: Nanoseconds("BM_QtDomParseJsnAnswer"))

    def SqlQueryFigures(self):
        # sql-query's result: a miss (the 100-row SELECT in its read-only
        # transaction, the rows written as XML into a new cache entry)
        # against the same SELECT through libpq's PQexec on an open
        # connection of the same login; then a hit from the cache against
        # the miss.
        Nanoseconds = self.NanosecondsOf("sql_query_bench")

        self.Pairs(Ratio("sql-query miss of 100 rows against the same SELECT through libpq", 2.0, higher=False,
                         unit=" ns"),
                   lambda: Nanoseconds("BM_SqlQueryMiss"), lambda: Nanoseconds("BM_SameSelectLibpq"))
        self.Pairs(Ratio("sql-query hit from the cache, the miss's time over the hit's", 20, unit=" ns"),
                   lambda: Nanoseconds("BM_SqlQueryMiss"), lambda: Nanoseconds("BM_SqlQueryHit"))

    def ExportJobFigures(self):
        # One export job run of 100 000 rows of a five-column table, selected
        # on a role login and written beneath the export folder, without a
        # stylesheet and with one writing CSV text; against psql's \copy of
        # the same SELECT into a file.
        Nanoseconds = self.NanosecondsOf("export_job_bench")

        self.Pairs(Ratio("export job of 100 000 rows as XML against psql \\copy", 4.0, higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_ExportJobXml"), lambda: Nanoseconds("BM_PsqlCopy"))
        self.Pairs(Ratio("export job of 100 000 rows through a CSV stylesheet against psql \\copy", 10.0,
                         higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_ExportJobCsvStylesheet"), lambda: Nanoseconds("BM_PsqlCopy"))

    def ImportJobFigures(self):
        # One import job run of a CSV file of 20 000 rows of five columns into
        # new documents of a root-table type, in one transaction per file
        # (mode 2), per run (mode 3) and per row (mode 1, reported only);
        # against PostgreSQL's COPY FROM of the same file into a plain table
        # of the same columns through libpq.
        Nanoseconds = self.NanosecondsOf("import_job_bench")

        for mode, goal in (("2", 150.0), ("3", 150.0), ("1", None)):
            self.Pairs(Ratio(f"import job of 20 000 rows in mode {mode} against COPY", goal, higher=False,
                             unit=" ns"),
                       lambda mode=mode: Nanoseconds(f"BM_ImportJobMode{mode}"), lambda: Nanoseconds("BM_PostgresCopy"))

    def ForceImportFigures(self):
        # One forced import job run of a CSV file of 100 000 new rows of a root
        # table with five columns beside its key: read, converted, split,
        # written to its working file, keyed anew and saved through pn_ on
        # main and ps_ on the archive in one transaction on each; against
        # PostgreSQL's COPY FROM of the same file into a plain table of the
        # same columns through libpq.
        Nanoseconds = self.NanosecondsOf("force_import_bench")

        self.Pairs(Ratio("forced import of 100 000 rows against COPY", 80.0, higher=False, unit=" ns"),
                   lambda: Nanoseconds("BM_ForceImportJob"), lambda: Nanoseconds("BM_PostgresCopy"))

    def XsltRowsFigures(self):
        # One transformation of 20 000 rows (1 MB) from a cached stylesheet:
        # the input parsed from a Buffer, the stylesheet run, UTF-8 output
        # into a Buffer; against xsltproc --timing on the same two files
        # ("Parsing document" plus "Running stylesheet and saving result",
        # output to /dev/null); each side the best of 5 runs per pair.
        folder = self.folder / "xslt-rows"
        cpus = ",".join(str(cpu) for cpu in self.server_cpus)

        def Ours():
            # Best of 5 as well: one run of the transformation each.
            runs = self.GoogleBenchmark("xslt_transform_bench", ["--benchmark_filter=^BM_XsltTransformRows/",
                                                                 "--benchmark_repetitions=5"],
                                        {"VANTOREL_XSLT_BENCH_FILES": str(folder)})
            times = [run["real_time"] * 1e6 for run in runs
                     if run.get("run_type") == "iteration" and run.get("time_unit") == "ms"]
            return min(times) if times else 0.0

        def Xsltproc():
            if not (folder / "rows.xml").exists():
                Ours()
            best = 0.0
            for _ in range(5):
                result = subprocess.run(["taskset", "-c", cpus, "xsltproc", "--timing", "-o", "/dev/null",
                                         str(folder / "rows.xsl"), str(folder / "rows.xml")],
                                        capture_output=True, text=True, timeout=600)
                parse = re.search(r"Parsing document \S+ took ([\d.]+) ms", result.stderr)
                run = re.search(r"Running stylesheet and saving result took ([\d.]+) ms", result.stderr)
                if result.returncode != 0 or not parse or not run:
                    print(f"xsltproc: {result.stderr[-2000:]}", file=sys.stderr)
                    return 0.0
                took = (float(parse.group(1)) + float(run.group(1))) * 1e6
                best = took if best == 0.0 else min(best, took)
            return best

        self.Pairs(Ratio("20 000-row 1 MB transformation against xsltproc", 1.25, higher=False, unit=" ns"),
                   Ours, Xsltproc)

    def ApiDecodingFigures(self):
        # A service call's 64 KiB JSON body decoded into its envelope against
        # QJsonDocument::fromJson of the same body, each pair from two runs
        # in turns.
        Nanoseconds = self.NanosecondsOf("api_decoding_bench", exact=True)
        self.Pairs(Ratio("a 64 KiB JSON body into its envelope against QJsonDocument::fromJson", 2.5, higher=False,
                         unit=" ns"), lambda: Nanoseconds("BM_DecodeJsonBody"), lambda: Nanoseconds("BM_QJsonFromJson"))

    def Run(self):
        print(f"servers on CPUs {self.server_cpus}, wrk on {self.client_cpus}; {self.pairs} pairs of "
              f"{self.seconds} s; {Load()}", flush=True)
        figures = set(os.environ.get("VANTOREL_BENCH_FIGURES",
                                     "web,grants,batches,benchmarks,actions,services").split(","))
        try:
            self.StartInstance()
            self.StartNginx()
            if "web" in figures:
                self.WebFigures()
            if "grants" in figures:
                self.Grants()
            if "batches" in figures:
                self.Batches()
            if "actions" in figures:
                self.ActionsFigures()
            if "services" in figures:
                self.ServiceFigures()
        finally:
            if self.nginx is not None:
                self.nginx.terminate()
                self.nginx.wait()
            if self.instance is not None:
                self.instance.Remove()
        if "benchmarks" in figures:
            self.BenchFigures()
        print(f"done; {Load()}", flush=True)
        shutil.rmtree(self.folder, ignore_errors=True)
        return 0


if __name__ == "__main__":
    sys.exit(Bench().Run())

// The converter with the real program: text, script delay, credentials,
// local files, the time limit, the stop and concurrent callers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/pdf/pdf_child_run.h"
#include "actions/pdf/pdf_converter.h"
#include "actions/pdf/queued_pdf_converter.h"
#include "basic_credentials.h"
#include "foundation/log/general_log.h"
#include "platform/child_process.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;

// This is the ceiling of a wait, not an expected duration. Eventually returns soon after its
// condition holds, so only a wait that fails costs the full minute.
constexpr auto kEventually = std::chrono::seconds(60);

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in;
// inside a helper they would end the helper and the test would run on. Missing tools skip the
// test, except where CI is exactly "true": there they fail it, so a build machine without the
// packages cannot pass by skipping.
#define REQUIRE_PDF_TOOLS()                                                                             \
  do {                                                                                                  \
    if (access(kPdfProgramPath, X_OK) != 0 || access("/usr/bin/pdftotext", X_OK) != 0) {                \
      const char* ci = std::getenv("CI");                                                               \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "wkhtmltopdf or poppler-utils missing"; \
      GTEST_SKIP() << "wkhtmltopdf or poppler-utils not installed";                                     \
    }                                                                                                   \
  } while (false)

// Keeps the messages of a job in memory so a test can search them afterwards. The mutex allows a
// line to be written on one thread while another reads.
class RecordingLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    const std::lock_guard lock(lock_);
    // Building a std::string from a null pointer is undefined, so a null text is stored as an
    // empty line under its id.
    lines_.emplace_back(id, text != nullptr ? text : "");
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }

  // Returns a copy made under the lock, so the caller can walk it while further lines arrive.
  std::vector<std::pair<uint32_t, std::string>> lines() {
    const std::lock_guard lock(lock_);
    return lines_;
  }
  // Only lines logged under kMsgPdfError count; the same text under another id is no match. It
  // goes through lines() and takes no lock itself, since std::mutex must not be locked twice by
  // one thread.
  bool Holds(const std::string& part) {
    for (const auto& [id, text] : lines()) {
      if (id == kMsgPdfError && text.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<uint32_t, std::string>> lines_;
};

// The text of `pdf` (pdftotext) or the list of its pictures (pdfimages).
std::string PdfText(const TemporaryDirectory& folder, const std::string& pdf) {
  // The "-" makes pdftotext write to its standard output, which ends up in this string. The result
  // of the run is dropped, so callers judge the text alone. PdfPictures writes the same out.pdf,
  // so neither helper may run at the same time as the other on one folder.
  std::string output;
  (void)NSquemot::RunChildProcess({"/usr/bin/pdftotext", "-q", folder.Write("out.pdf", pdf), "-"}, output);
  return output;
}
std::string PdfPictures(const TemporaryDirectory& folder, const std::string& pdf) {
  std::string output;
  (void)NSquemot::RunChildProcess({"/usr/bin/pdfimages", "-list", folder.Write("out.pdf", pdf)}, output);
  return output;
}

// Width and height of every picture `pdfimages -list` names.
std::vector<std::pair<int, int>> PictureSizes(const std::string& listing) {
  std::vector<std::pair<int, int>> sizes;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string page, number, type;
    int width = 0;
    int height = 0;
    // The heading fails here because "width" does not parse as a number, and the dashed rule below
    // it has too few fields, so neither needs a special case. A row starting "1 0 image 41 29"
    // gives {41, 29}. Rows of another type, such as the mask of a transparent picture, are left
    // out.
    if (fields >> page >> number >> type >> width >> height && type == "image") sizes.emplace_back(width, height);
  }
  return sizes;
}

// A 77 by 55 PNG.
constexpr char kPicture[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x4d\x00\x00\x00\x37\x08\x02\x00"
    "\x00\x00\xc6\xd2\x50\x40\x00\x00\x00\x4c\x49\x44\x41\x54\x78\xda\xed\xcf\x01\x09\x00\x00\x08\xc0\xb0\xf7\x2f"
    "\xad\x35\x04\x07\x2b\xb0\xa6\x3e\xc8\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3"
    "\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3\xd3"
    "\xd3\xd3\xd3\xd3\xd3\xf3\x98\x05\x9a\x95\x7b\x66\x25\x7f\x64\x8b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60"
    "\x82";

// The processes whose parent is this one and which run the converter
// program.
std::vector<pid_t> ProgramChildren() {
  // A zombie still has its stat entry and the state letter is not looked at, so an empty result
  // means that the children have been reaped as well as ended.
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Process directories in /proc have purely numeric names; this passes over entries such as
    // "meminfo" and "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test_support::ReadFile(entry.path().string() + "/stat");
    // The command name stands in parentheses and may itself contain one, so the last ')' marks its
    // end. From there four bytes are skipped, the ')', a blank, the state letter and a blank: in
    // "12 (wkhtmltopdf) S 77" the number read is 77, the parent.
    const std::size_t close = stat.rfind(')');
    // The kernel cuts command names to 15 bytes; this one has 11 and appears whole.
    if (close == std::string::npos || stat.find("(wkhtmltopdf)") == std::string::npos) continue;
    // ") S ppid ..."
    if (std::atoi(stat.c_str() + close + 4) == getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

// Polls until the condition holds or the limit has passed. The condition is tried before the clock
// is read, so it runs at least once and was false just before a false return. It may run many
// times, so it has to bear repetition.
template <typename Condition>
bool Eventually(Condition condition) {
  // The steady clock does not jump when the system time is set, so the limit stays a true
  // duration.
  const auto deadline = std::chrono::steady_clock::now() + kEventually;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gives each test a started converter of its own, with its work folder under a fresh root.
// googletest builds a new fixture object per test, so a converter that one test has stopped does
// not affect the next.
class PdfConverterTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. It also comes before REQUIRE_PDF_TOOLS,
  // so Start has to succeed on a machine without the program for a test to be skipped there and
  // not failed.
  void SetUp() override { ASSERT_TRUE(converter_.Start()); }

  // Runs one job on the calling thread and returns the converter's verdict. A delay of 0 means
  // that no script delay is passed to the program at all.
  bool Convert(std::string_view html, std::string* pdf, RecordingLog* log, uint16_t delay = 0,
               uint32_t timeout = kDefaultPdfTimeoutSeconds) {
    PdfJob job;
    job.html = html;
    job.title = "Zkouška";
    job.javascript_delay = delay;
    job.sink = log;
    job.timeout_seconds = timeout;
    return converter_.QueuePdfJob(job, pdf);
  }

  TemporaryDirectory temporary_;
  // The tests' own files go here, apart from the converter's root, so they cannot upset the checks
  // that the work folder is empty.
  TemporaryDirectory scratch_;
  // Declared after temporary_ because it is built from that path. Members are destroyed in reverse
  // order, so the converter goes before the folder it works in.
  QueuedPdfConverter converter_{temporary_.path()};
};

// Czech text comes back from the PDF; a resource that cannot be loaded does
// not fail the page, and the program's warnings reach the job's sink.
TEST_F(PdfConverterTest, CzechTextSurvivesAndLoadWarningsReachTheSink) {
  REQUIRE_PDF_TOOLS();
  RecordingLog log;
  std::string pdf;
  ASSERT_TRUE(
      Convert("<html><body><p>Příliš žluťoučký kůň úpěl ďábelské ódy</p>"
              "<img src=\"file:///etc/hostname\"></body></html>",
              &pdf, &log));
  EXPECT_TRUE(IsWholePdf(pdf));
  const std::string text = PdfText(scratch_, pdf);
  EXPECT_NE(text.find("Příliš žluťoučký kůň úpěl ďábelské ódy"), std::string::npos) << text;
  EXPECT_TRUE(log.Holds("Blocked access to file /etc/hostname"));
  // Looks at every recorded line, not just the one searched for above: each must carry the PDF
  // error id, and a '%' would point to the progress bar.
  for (const auto& [id, line] : log.lines()) {
    EXPECT_EQ(id, kMsgPdfError);
    EXPECT_EQ(line.find('%'), std::string::npos) << "progress display leaked: " << line;
  }
  // The folder of the job is gone once the call has returned, while the work folder itself stays
  // for as long as the converter runs.
  EXPECT_TRUE(std::filesystem::is_empty(converter_.work_folder()));
}

// A word a script writes after a second is in the PDF only when the job
// waits for it.
TEST_F(PdfConverterTest, ScriptDelayReachesTheProgram) {
  REQUIRE_PDF_TOOLS();
  const std::string html =
      "<html><body><p>Pevne</p><p id=\"late\"></p><script>setTimeout(function(){"
      "document.getElementById('late').textContent='Opozdene';},1000);</script></body></html>";
  // The script writes its word after 1000 ms, so 3000 leaves two seconds to spare, and 0 lets the
  // program print without waiting.
  for (const auto& [delay, present] : {std::pair<uint16_t, bool>{3000, true}, {0, false}}) {
    SCOPED_TRACE(delay);
    RecordingLog log;
    std::string pdf;
    ASSERT_TRUE(Convert(html, &pdf, &log, delay));
    const std::string text = PdfText(scratch_, pdf);
    // The fixed word proves that the page was rendered and its text extracted; without it, an
    // empty text would pass the case in which the late word must be absent.
    EXPECT_NE(text.find("Pevne"), std::string::npos);
    EXPECT_EQ(text.find("Opozdene") != std::string::npos, present) << text;
  }
}

// A loopback server that wants Basic credentials for its picture, records
// the header it got, and, while the conversion runs, the command line and
// environment of every converter program child of `parent`.
constexpr const char* kAuthServer = R"PY(
import http.server, os, struct, sys, zlib
record, port_file, parent = sys.argv[1], sys.argv[2], sys.argv[3]
def png(w, h):
    raw = b''.join(b'\x00' + b'\x00\x80\xff' * w for _ in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
PICTURE = png(41, 29)
def children():
    seen = []
    for name in os.listdir('/proc'):
        if not name.isdigit(): continue
        try:
            stat = open('/proc/%s/stat' % name).read()
            if '(wkhtmltopdf)' not in stat or stat[stat.rfind(')') + 4:].split()[0] != parent: continue
            seen.append(open('/proc/%s/cmdline' % name, 'rb').read() + b'\n' + open('/proc/%s/environ' % name, 'rb').read())
        except OSError: pass
    return seen
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        auth = self.headers.get('Authorization')
        if auth is None:
            self.send_response(401)
            self.send_header('WWW-Authenticate', 'Basic realm="pictures"')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        with open(record + '.part', 'wb') as out:
            out.write(auth.encode() + b'\n' + b'\n--\n'.join(children()))
        os.rename(record + '.part', record)
        self.send_response(200)
        self.send_header('Content-Type', 'image/png')
        self.send_header('Content-Length', str(len(PICTURE)))
        self.end_headers()
        self.wfile.write(PICTURE)
    def log_message(self, *args): pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
with open(port_file + '.part', 'w') as out: out.write(str(server.server_address[1]))
os.rename(port_file + '.part', port_file)
server.serve_forever()
)PY";

// Owns one child process from its spawn to its reaping. Copying is off because two owners would
// kill and wait for the same process id.
class PythonServer {
 public:
  explicit PythonServer(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // posix_spawn wants pointers to non-const char but does not write through them. The strings
    // belong to the caller and need to live only until the spawn returns.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The program is not looked up in PATH, so the first argument must be a full path. After a
    // failed spawn the id is set back to -1, which started() and the destructor rely on.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~PythonServer() {
    // kill with 0 would signal the whole process group and with -1 every process it may reach, so
    // an id that is not a real child must stop here.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // The script serves forever, hence the kill; this wait then reaps the child so that no zombie
    // stays behind.
    waitpid(pid_, nullptr, 0);
  }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;
  // Says only that the process was spawned. Whether the server listens yet is shown by its port
  // file.
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The caller's credentials reach a Basic-auth server exactly, while neither
// is on the program's command line or in its environment.
TEST_F(PdfConverterTest, CredentialsReachTheServerButNotTheCommandLine) {
  REQUIRE_PDF_TOOLS();
  const std::string record = scratch_ / "request.txt";
  const std::string port_file = scratch_ / "port.txt";
  // The server gets this process's id so that it can pick out the converter programs whose parent
  // is this test.
  const PythonServer server({"/usr/bin/python3", "-c", kAuthServer, record, port_file, std::to_string(getpid())});
  ASSERT_TRUE(server.started());
  // The server binds its socket first, then writes the port under another name and renames it.
  // Once the file exists, the number in it is complete and the port accepts connections.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(port_file); }));
  const std::string port = test_support::ReadFile(port_file);

  const std::u16string user_name = u"jan novák";
  // The blank, the double quote and the backslash each have a meaning in the program's argument
  // line, so the password arrives unchanged only if they are escaped there.
  const std::u16string password = u"ta jne\"he\\slo";
  RecordingLog log;
  PdfJob job;
  const std::string html =
      "<html><body><p>Obrazek</p><img src=\"http://127.0.0.1:" + port + "/picture.png\"></body></html>";
  job.html = html;
  job.user_name = user_name;
  job.password = password;
  job.sink = &log;
  std::string pdf;
  ASSERT_TRUE(converter_.QueuePdfJob(job, &pdf));

  // The server renames the record into place before it sends the picture, so a conversion that got
  // the picture leaves a complete record.
  const std::string seen = test_support::ReadFile(record);
  // The first line of the record is the Authorization header. After it come the command line and
  // environment of each child found, with "--" lines between children.
  const std::size_t header_end = seen.find('\n');
  ASSERT_NE(header_end, std::string::npos) << seen;
  // Basic credentials are Latin-1 on the wire, as the program's HTTP stack
  // sends them.
  EXPECT_EQ(seen.substr(0, header_end), test_support::BasicCredentials("jan nov\xe1k:ta jne\"he\\slo"));
  const std::string processes = seen.substr(header_end + 1);
  // Guards the two checks below: with no child recorded, the credentials would be absent from the
  // text for the wrong reason.
  EXPECT_NE(processes.find("--read-args-from-stdin"), std::string::npos) << "no child seen during the conversion";
  // The part searched for ends before the accented letter, so the check holds whatever encoding
  // the name might appear in.
  EXPECT_EQ(processes.find("jan nov"), std::string::npos);
  EXPECT_EQ(processes.find("jne\"he"), std::string::npos);
  EXPECT_NE(processes.find("QT_QPA_PLATFORM=offscreen"), std::string::npos);
  // The picture arrived: it is in the PDF at its own size.
  const std::string listing = PdfPictures(scratch_, pdf);
  // 41 by 29 is the size the server script gives its picture, and the comparison also demands that
  // it is the only one in the PDF.
  EXPECT_EQ(PictureSizes(listing), (std::vector<std::pair<int, int>>{{41, 29}})) << listing;
}

// A page's picture of a local file is not read: the program's placeholder
// stands in for it. The same picture served over HTTP keeps its size.
TEST_F(PdfConverterTest, LocalFilePictureGivesThePlaceholder) {
  REQUIRE_PDF_TOOLS();
  // The length is given explicitly because the picture contains zero bytes, the first right after
  // its eight-byte signature, where a plain C string would end. The 1 taken off is the literal's
  // closing zero.
  const std::string picture = scratch_.Write("picture.png", std::string_view(kPicture, sizeof kPicture - 1));
  RecordingLog log;
  std::string pdf;
  ASSERT_TRUE(Convert("<html><body><p>Mistni</p><img src=\"file://" + picture + "\"></body></html>", &pdf, &log));
  const std::string listing = PdfPictures(scratch_, pdf);
  const std::vector<std::pair<int, int>> sizes = PictureSizes(listing);
  // With no pictures listed the loop below would check nothing and pass.
  ASSERT_FALSE(sizes.empty()) << listing;
  // 16 by 16 is the placeholder; the file itself is 77 by 55, so the two cannot be confused.
  for (const auto& size : sizes) EXPECT_EQ(size, std::make_pair(16, 16)) << listing;
  EXPECT_TRUE(log.Holds("Blocked access to file " + picture));
}

// A page whose script never ends is stopped at the limit: the job fails
// with a message saying so, and neither the program nor the job's folder is
// left.
TEST_F(PdfConverterTest, EndlessScriptIsStoppedAtTheTimeLimit) {
  REQUIRE_PDF_TOOLS();
  RecordingLog log;
  // Starts with content so that the emptiness check below shows that a failed job clears the
  // caller's string.
  std::string pdf = "stale";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Convert("<html><body><p>x</p><script>while(true){}</script></body></html>", &pdf, &log, 0, 2));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the job ran into its limit of 2 s and did not fail earlier for
  // another reason; the upper one leaves time for the kill and the clean-up.
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_TRUE(pdf.empty());
  EXPECT_TRUE(log.Holds("nestihla casovy limit 2 s"));
  EXPECT_TRUE(ProgramChildren().empty());
  EXPECT_TRUE(std::filesystem::is_empty(converter_.work_folder()));
}

// The stop answers the queued callers false at once, kills the running
// conversion, ends the thread and removes the folder; later jobs are refused.
TEST_F(PdfConverterTest, StopAnswersQueuedJobsFalseAndEndsTheThread) {
  REQUIRE_PDF_TOOLS();
  const std::string endless = "<html><body><script>while(true){}</script></body></html>";
  constexpr int kCallers = 4;
  std::vector<std::thread> callers;
  callers.reserve(kCallers);
  // Created at full size because a RecordingLog holds a mutex and can be neither copied nor moved,
  // so the vector could not grow. Each caller has its own log, which later shows how that job
  // ended.
  std::vector<RecordingLog> logs(kCallers);
  std::atomic<int> answered_true{0};
  std::atomic<int> answered{0};
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    callers.emplace_back([&, i] {
      std::string pdf;
      if (Convert(endless, &pdf, &logs[static_cast<std::size_t>(i)])) ++answered_true;
      ++answered;
    });
  }
  // One runs, the others wait their turn.
  ASSERT_TRUE(Eventually([&] { return ProgramChildren().size() == 1 && converter_.queued_jobs() == kCallers - 1; }));
  // The name has to be read before the stop, since work_folder() is empty afterwards.
  const std::string folder = converter_.work_folder();
  const auto start = std::chrono::steady_clock::now();
  converter_.Stop();
  // After the joins no caller is running, so the counters and logs read below are final.
  for (std::thread& caller : callers) caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(answered.load(), kCallers);
  EXPECT_EQ(answered_true.load(), 0);
  // The two messages tell the outcomes apart: of four callers, one was interrupted while running
  // and three were turned away from the queue.
  int stopped_running = 0;
  int refused = 0;
  for (RecordingLog& log : logs) {
    stopped_running += log.Holds("prerusena ukoncenim serveru") ? 1 : 0;
    refused += log.Holds("Prevodnik do PDF nebezi") ? 1 : 0;
  }
  EXPECT_EQ(stopped_running, 1);
  EXPECT_EQ(refused, kCallers - 1);
  EXPECT_TRUE(ProgramChildren().empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(converter_.work_folder().empty());

  RecordingLog late_log;
  std::string pdf;
  EXPECT_FALSE(Convert("<p>x</p>", &pdf, &late_log));
  EXPECT_TRUE(late_log.Holds("Prevodnik do PDF nebezi"));
  // A stop is final: the same object cannot be started again.
  EXPECT_FALSE(converter_.Start());
}

// Eight callers at once each get the PDF of their own page.
TEST_F(PdfConverterTest, ConcurrentCallersEachGetTheirOwnPdf) {
  REQUIRE_PDF_TOOLS();
  constexpr int kCallers = 8;
  // Sized before the threads start. Each thread writes only the element at its own index and the
  // vector is not resized, so no lock is needed.
  std::vector<std::string> pdfs(kCallers);
  std::vector<RecordingLog> logs(kCallers);
  std::atomic<int> converted{0};
  std::vector<std::thread> callers;
  callers.reserve(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // The word after the number closes it off. Without it, "Znacka1" would also be found in
      // "Znacka10" if there were ten or more callers.
      const std::string html = "<html><body><p>Znacka" + std::to_string(i) + "konec</p></body></html>";
      if (Convert(html, &pdfs[static_cast<std::size_t>(i)], &logs[static_cast<std::size_t>(i)])) ++converted;
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(converted.load(), kCallers);
  for (int i = 0; i < kCallers; ++i) {
    // The texts are extracted one after another once the callers have ended, because PdfText
    // writes to the same out.pdf each time.
    const std::string text = PdfText(scratch_, pdfs[static_cast<std::size_t>(i)]);
    // Each text is checked against all eight markers, so a PDF that mixes two pages fails just as
    // one handed to the wrong caller does.
    for (int j = 0; j < kCallers; ++j) {
      const bool present = text.find("Znacka" + std::to_string(j) + "konec") != std::string::npos;
      EXPECT_EQ(present, i == j) << "caller " << i << " marker " << j << ": " << text;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(converter_.work_folder()));
}

// The process a kill test kills: with the folder in the variable below set,
// it starts a converter there and waits for a conversion that never ends.
constexpr const char* kKilledProcessRoot = "VANTOREL_PDF_KILLED_PROCESS_ROOT";

// Runs as the child process of the next test. In an ordinary run the variable is not set and it
// skips itself.
TEST(PdfConverterKill, KilledProcessConvertsUntilKilled) {
  const char* root = std::getenv(kKilledProcessRoot);
  if (root == nullptr) GTEST_SKIP() << "run by NoChildOrFolderOutlivesAKilledServer only";
  QueuedPdfConverter converter{root};
  ASSERT_TRUE(converter.Start());
  std::string pdf;
  PdfJob job;
  job.html = "<html><body><script>while(true){}</script></body></html>";
  (void)converter.QueuePdfJob(job, &pdf);
  ADD_FAILURE() << "the conversion ended before the process was killed";
}

// Gone, or a zombie no one has reaped yet: either way no longer running.
bool ProcessEnded(pid_t pid) {
  const std::string stat = test_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // With "S" or "R" after the last ')' the process still runs; ") Z" is a zombie. That state
  // counts as ended because the program's parent has been killed, and whichever process adopts it
  // may be slow to reap it.
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// A server killed while its converter's program runs leaves neither: the
// program dies with it, and the next converter's start removes the folder.
TEST(PdfConverterKill, NoChildOrFolderOutlivesAKilledServer) {
  REQUIRE_PDF_TOOLS();
  const TemporaryDirectory root;
  const std::string filter = "--gtest_filter=PdfConverterKill.KilledProcessConvertsUntilKilled";
  // The array below keeps only a pointer into this string, so it has to live until the spawn has
  // returned.
  const std::string variable = std::string(kKilledProcessRoot) + "=" + root.path();
  std::vector<char*> environment;
  // Takes over the entries of this process's environment and adds the variable, so the child
  // differs in that one setting. The list must end with a null pointer.
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  // The child runs this same test binary, cut down by the filter to the one test that converts
  // until it is killed.
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
  // Its own report would only interleave with this one's.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  // The actions run in the order they were added, so descriptor 1 is already /dev/null when it is
  // duplicated onto 2.
  posix_spawn_file_actions_adddup2(&quiet, 1, 2);
  pid_t server = -1;
  const int spawned = posix_spawn(&server, "/proc/self/exe", &quiet, nullptr, argv, environment.data());
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);

  pid_t program = -1;
  // ProgramChildren finds only children of this process. The program sought here is a child of the
  // spawned server, so the scan compares the parent with that id.
  const bool running = Eventually([&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = test_support::ReadFile(entry.path().string() + "/stat");
      const std::size_t close = stat.rfind(')');
      if (close != std::string::npos && stat.find("(wkhtmltopdf)") != std::string::npos &&
          std::atoi(stat.c_str() + close + 4) == server) {
        program = std::stoi(name);
        return true;
      }
    }
    return false;
  });
  // Comes before the check of the search result, so the server is gone even if the test ends
  // there. SIGKILL cannot be caught, so no destructor runs and the converter's folder is left
  // behind.
  kill(server, SIGKILL);
  // Until it is reaped the server remains as a zombie and its process id still exists. The start
  // below has to find it ended, since folders of running processes stay.
  waitpid(server, nullptr, 0);
  ASSERT_TRUE(running) << "the killed process never ran the program";
  // The program ends shortly after the server and not at the same instant, hence the polling.
  EXPECT_TRUE(Eventually([&] { return ProcessEnded(program); }));

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) left.push_back(entry.path().filename());
  ASSERT_EQ(left.size(), 1U);
  // rfind with position 0 tests for a prefix. For a server with id 4321 the name must begin
  // "vantorel-pdf.4321.", and this id is what ties a folder to its process.
  EXPECT_EQ(left[0].rfind("vantorel-pdf." + std::to_string(server) + ".", 0), 0U) << left[0];

  // Uses the root of the killed server, as a restarted one would; its start alone has to clear the
  // old folder, with no job queued.
  QueuedPdfConverter next{root.path()};
  ASSERT_TRUE(next.Start());
  EXPECT_FALSE(std::filesystem::exists(root / left[0]));
}

}  // namespace
}  // namespace vantorel

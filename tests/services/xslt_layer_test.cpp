// The stylesheet cache, the processor over Buffers and the security profile
// every stylesheet runs in, on stylesheet files in a temporary web root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "service_test_support.h"
#include "services/resolve_role_path.h"
#include "services/xslt_engine.h"
#include "services/xslt_processor.h"
#include "services/xslt_template_cache.h"
#include "temporary_directory.h"
#include "xslt_test_support.h"

namespace vantorel {
namespace {

// Runs the same steps with file verification on and off. With it on, the second run must return
// "two" from the rewritten file. With it off, the compiled "one" is still served although the file
// has changed.
TEST(XsltLayer, ACachedStylesheetIsReloadedOnlyWhenItsFileChangesAndFilesAreVerified) {
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "verified" : "not verified");
    XsltWorld world;
    world.instance.verify_files = verify;
    const std::string file = world.Write("a.xsl", Stylesheet("<xsl:template match='/'>one</xsl:template>"));
    EXPECT_EQ(RunXslt(world.cache, world.Path("a.xsl"), "<x/>").text, "one");
    XsltTemplateEntry* first = world.cache.Get(world.Path("a.xsl"));
    ASSERT_NE(first, nullptr);
    // Get hands the entry out held for reading, and whoever receives a non-null entry has to
    // release it. Here only the fact that the entry exists matters, so the hold is given back
    // before the file is rewritten.
    first->UnlockRead();
    world.Write("a.xsl", Stylesheet("<xsl:template match='/'>two</xsl:template>"));
    // Two writes in quick succession can end up with the same modification time on a file system
    // with coarse timestamps, so the test moves the time explicitly instead of relying on the
    // rewrite alone.
    TouchLater(file, 5);
    EXPECT_EQ(RunXslt(world.cache, world.Path("a.xsl"), "<x/>").text, verify ? "two" : "one");
    EXPECT_EQ(world.cache.EntryCount(), 1U) << "a reload keeps the entry";
    // The key is the exact path: another spelling is another entry.
    EXPECT_EQ(RunXslt(world.cache, NSquemot::ToUtf16(world.web.path() + "//a.xsl"), "<x/>").ok, true);
    EXPECT_EQ(world.cache.EntryCount(), 2U);
  }
}

// Separates three ways a load can fail from two ways a loaded stylesheet can lose its file. A
// failed first load returns null and leaves no entry, a deleted file leaves the compiled
// stylesheet usable, and a changed file that no longer compiles gives null instead of the older
// result.
TEST(XsltLayer, MissingBrokenAndDeletedStylesheetFiles) {
  XsltWorld world;
  EXPECT_EQ(world.cache.Get(world.Path("missing.xsl")), nullptr);
  // The root element is never closed, so this one already fails as XML. bad.xsl below is
  // well-formed and fails later, because its select expression "((" is not valid XPath.
  world.Write("broken.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>");
  EXPECT_EQ(world.cache.Get(world.Path("broken.xsl")), nullptr);
  world.Write("bad.xsl", Stylesheet("<xsl:template match='/'><xsl:value-of select='(('/></xsl:template>"));
  EXPECT_EQ(world.cache.Get(world.Path("bad.xsl")), nullptr);
  EXPECT_EQ(world.cache.EntryCount(), 0U) << "nothing that failed to load stays";

  // Deleted after loading: the time check cannot reach it, the compiled
  // stylesheet stays in use.
  const std::string gone = world.Write("gone.xsl", Stylesheet("<xsl:template match='/'>kept</xsl:template>"));
  EXPECT_EQ(RunXslt(world.cache, world.Path("gone.xsl"), "<x/>").text, "kept");
  std::filesystem::remove(gone);
  EXPECT_EQ(RunXslt(world.cache, world.Path("gone.xsl"), "<x/>").text, "kept");

  // Changed into one that no longer compiles: none, then loaded again once
  // mended.
  const std::string changing = world.Write("c.xsl", Stylesheet("<xsl:template match='/'>v1</xsl:template>"));
  EXPECT_EQ(RunXslt(world.cache, world.Path("c.xsl"), "<x/>").text, "v1");
  world.Write("c.xsl", "<not-closed>");
  TouchLater(changing, 5);
  // The earlier "v1" must not be served here: once the file is seen to have changed, a failed
  // reload counts as having no stylesheet. A null result carries no read hold, so there is nothing
  // to release.
  EXPECT_EQ(world.cache.Get(world.Path("c.xsl")), nullptr);
  world.Write("c.xsl", Stylesheet("<xsl:template match='/'>v3</xsl:template>"));
  // The offset is larger than the 5 given to the broken version, so the mended file also differs
  // in time from the one that failed to compile.
  TouchLater(changing, 10);
  EXPECT_EQ(RunXslt(world.cache, world.Path("c.xsl"), "<x/>").text, "v3");
}

// Removal has two stages: the entry first leaves the cache, then the removing thread waits until
// the entry's readers are done. The test holds a.xsl as a reader, starts the removal on another
// thread and checks each stage in turn, once for Remove and once for Clear.
TEST(XsltLayer, RemoveAndClearWaitForAReaderOnlyAfterGivingTheCacheBack) {
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "Clear" : "Remove");
    XsltWorld world;
    world.Write("a.xsl", Stylesheet("<xsl:template match='/'>a</xsl:template>"));
    world.Write("b.xsl", Stylesheet("<xsl:template match='/'>b</xsl:template>"));
    // The file exists on disk but has not been loaded yet, so there is no entry to remove and the
    // answer is false.
    EXPECT_FALSE(world.cache.Remove(world.Path("a.xsl")));
    XsltTemplateEntry* held = world.cache.Get(world.Path("a.xsl"));  // a request still uses it
    ASSERT_NE(held, nullptr);
    // The lambda captures the locals by reference. That holds up because the future is declared
    // after world, so it is destroyed first, and the destructor of a future from std::async waits
    // for its thread.
    auto removal = std::async(std::launch::async, [&] {
      if (clear) {
        world.cache.Clear();
        return true;
      }
      return world.cache.Remove(world.Path("a.xsl"));
    });
    // The same request asks for a second stylesheet while it holds the
    // first: the cache must not be locked by the waiting removal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A count of zero shows that the other thread has taken a.xsl out of the cache, which is the
    // state the next checks need. b.xsl must not be loaded before this point, or the count could
    // not tell the stages apart.
    while (world.cache.EntryCount() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(RunXslt(world.cache, world.Path("b.xsl"), "<x/>").text, "b");
    // A timeout is the expected result: the removal is still waiting for the hold on a.xsl, even
    // though b.xsl was loaded and run in the meantime.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(held->HasStylesheet()) << "not unloaded under its reader";
    // This has to come before removal.get(). The removal finishes only once the hold is released,
    // so the opposite order would block this thread forever.
    held->UnlockRead();
    EXPECT_TRUE(removal.get());
    EXPECT_EQ(RunXslt(world.cache, world.Path("a.xsl"), "<x/>").text, "a") << "loaded afresh";
  }
}

// Indexes follow document order, not the alphabet: b is declared first and gets 0, a gets 1. A
// param inside a template is not counted, names are case-sensitive, and an unknown name gives -1.
TEST(XsltLayer, TheDeclaredNamesAreTheTopLevelParamsAndVariables) {
  XsltWorld world;
  world.Write("p.xsl", Stylesheet("<xsl:param name='b'/><xsl:variable name='a' select='1'/>"
                                  "<xsl:template match='/'><xsl:param name='inner'/>x</xsl:template>"));
  world.Write("none.xsl", Stylesheet("<xsl:template match='/'>x</xsl:template>"));
  XsltTemplateEntry* entry = world.cache.Get(world.Path("p.xsl"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->ParameterCount(), 2U);
  EXPECT_EQ(entry->ParameterIndex("b"), 0);
  EXPECT_EQ(entry->ParameterIndex("a"), 1);
  EXPECT_EQ(entry->ParameterIndex("inner"), -1);
  EXPECT_EQ(entry->ParameterIndex("B"), -1);
  EXPECT_EQ(entry->RelativePath(), "p.xsl");
  entry->UnlockRead();
  entry = world.cache.Get(world.Path("none.xsl"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->ParameterCount(), 0U);
  entry->UnlockRead();
}

TEST(XsltLayer, TheProcessorsFailuresAndTheirMessages) {
  XsltWorld world;
  world.Write("a.xsl", Stylesheet("<xsl:template match='/'><xsl:value-of select='/x'/></xsl:template>"));
  XsltLayerLog log;
  {
    XsltProcessor quiet;
    EXPECT_FALSE(quiet.Create(nullptr));
    EXPECT_EQ(quiet.message(), "Transformation was called with empty parameter.");
    XsltProcessor logging(&log);
    EXPECT_FALSE(logging.Create(nullptr));
    // The reported line is the message number, a space and an empty detail, hence the trailing
    // space. The processor without a log failed in the same way just before and added nothing
    // here.
    EXPECT_EQ(log.lines, std::vector<std::string>{"1110024 "}) << "only a processor with a log reports";
  }
  // The bare "<" makes the input malformed, so the run fails before any template applies. The
  // outcome's text then holds the general message, while the parser's own detail is kept apart in
  // engine.
  const RunOutcome not_xml = RunXslt(world.cache, world.Path("a.xsl"), "no < xml");
  EXPECT_FALSE(not_xml.ok);
  EXPECT_EQ(not_xml.text, "An error occurred during transformation.");
  EXPECT_FALSE(not_xml.engine.empty()) << "the parser's report is kept for the caller";
  // A recursion without end stops at the depth bound instead of the stack.
  world.Write("loop.xsl", Stylesheet("<xsl:template match='/' name='t'><xsl:call-template name='t'/></xsl:template>"));
  const RunOutcome loop = RunXslt(world.cache, world.Path("loop.xsl"), "<x/>");
  EXPECT_FALSE(loop.ok);
  EXPECT_EQ(loop.text, "An error occurred during transformation.");
}

// A parameter value must never be evaluated as XPath: "1+1" has to come out as "1+1" and not as 2,
// and a document() call stays plain characters. The value with both kinds of quote matters because
// an XPath 1.0 string literal cannot contain both, so simply wrapping the value in quotes would
// not work.
TEST(XsltLayer, ParametersArriveAsTextAndTheLastValueWins) {
  XsltWorld world;
  world.Write("p.xsl", Stylesheet("<xsl:param name='p'/><xsl:template match='/'>[<xsl:value-of select='$p'/>]"
                                  "</xsl:template>"));
  EXPECT_EQ(RunXslt(world.cache, world.Path("p.xsl"), "<x/>", {{"p", "1+1"}}).text, "[1+1]");
  EXPECT_EQ(RunXslt(world.cache, world.Path("p.xsl"), "<x/>", {{"p", "it's \"quoted\""}}).text, "[it's \"quoted\"]");
  EXPECT_EQ(RunXslt(world.cache, world.Path("p.xsl"), "<x/>", {{"p", "document('/etc/passwd')"}}).text,
            "[document('/etc/passwd')]");
  EXPECT_EQ(RunXslt(world.cache, world.Path("p.xsl"), "<x/>", {{"p", "first"}, {"p", "last"}}).text, "[last]");
}

// The stylesheet asks for UTF-16, yet the two accented letters are expected as their two-byte
// UTF-8 sequences in both passes. Skipping the declaration also drops the line break after it, so
// the text starts directly with "<r".
TEST(XsltLayer, OutputIsUtf8WithoutTheDeclarationUnlessTheInstanceKeepsIt) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipped" : "kept");
    XsltWorld world;
    world.instance.skip_declaration = skip;
    world.Write("u.xsl",
                "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                "<xsl:output encoding='UTF-16'/>"
                "<xsl:template match='/'><r a='\xC5\xBElu\xC5\xA5' /></xsl:template></xsl:stylesheet>");
    const RunOutcome outcome = RunXslt(world.cache, world.Path("u.xsl"), "<x/>");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, std::string(skip ? "" : "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n") +
                                "<r a=\"\xC5\xBElu\xC5\xA5\"/>");
  }
}

// A loopback listener that tells whether anybody connected.
class UnusedListener {
 public:
  // Port 0, left by the zeroed address, lets the kernel pick a free port, and getsockname then
  // reads back which one it was. The checks are EXPECT because googletest's ASSERT macros cannot
  // be used in a constructor.
  UnusedListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(socket_, 4), 0);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~UnusedListener() { ::close(socket_); }
  // The destructor closes the descriptor, so a copy would close the same number twice.
  UnusedListener(const UnusedListener&) = delete;
  UnusedListener& operator=(const UnusedListener&) = delete;
  int port() const { return port_; }
  // The kernel completes and queues a connection without any accept, so asking after the fact is
  // enough. The socket is non-blocking, so accept returns at once with -1 if nobody came. Each
  // call takes one queued connection away.
  bool Connected() const {
    const int accepted = ::accept(socket_, nullptr, nullptr);
    if (accepted >= 0) ::close(accepted);
    return accepted >= 0;
  }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// Each row is a stylesheet, an input and the expected result: whether it loads, whether it runs
// and what it prints. The secret file and the listener outlive all rows and stand for what a
// stylesheet must not reach.
TEST(XsltLayer, TheSecurityProfileAsATable) {
  const test_support::TemporaryDirectory outside;
  const std::string secret = outside.Write("secret.xml", "<s>outside-secret</s>");
  UnusedListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.xml";
  struct Case {
    const char* label;
    std::string stylesheet;
    std::string input;
    // When this is false the row ends after the load check, so ok and output are not looked at.
    bool loads;
    bool ok;
    const char* output;  // when ok
  };
  // The climbing row names the other temporary directory through "..", so it reaches the secret
  // only if both directories share a parent. Forbidden document() calls fail the whole run,
  // whereas an external entity simply vanishes: the run succeeds and prints "[]".
  const Case cases[] = {
      {"document() inside the web root",
       Stylesheet("<xsl:template match='/'><xsl:value-of select=\"document('in.xml')\"/>"
                  "</xsl:template>"),
       "<x/>", true, true, "inside"},
      {"document() outside it",
       Stylesheet("<xsl:template match='/'><xsl:value-of select=\"document('" + secret + "')\"/></xsl:template>"),
       "<x/>", true, false, ""},
      {"document() climbing out",
       Stylesheet("<xsl:template match='/'><xsl:value-of select=\"document('../" +
                  std::filesystem::path(outside.path()).filename().string() + "/secret.xml')\"/></xsl:template>"),
       "<x/>", true, false, ""},
      {"document() of a network URL",
       Stylesheet("<xsl:template match='/'><xsl:value-of select=\"document('" + url + "')\"/></xsl:template>"), "<x/>",
       true, false, ""},
      {"exsl:document writes no file",
       Stylesheet("<xsl:template match='/'><exsl:document href='written.xml'><w/>"
                  "</exsl:document>done</xsl:template>"),
       "<x/>", true, false, ""},
      {"msxsl:script is refused at load",
       Stylesheet("<msxsl:script language='JScript' implements-prefix='u'>"
                  "function f() { return 1; }</msxsl:script>"
                  "<xsl:template match='/'>x</xsl:template>"),
       "<x/>", false, false, ""},
      {"msxsl:node-set is the node-set function",
       Stylesheet("<xsl:variable name='t'><a>1</a><a>2</a></xsl:variable><xsl:template match='/'>"
                  "<xsl:value-of select='count(msxsl:node-set($t)/a)'/></xsl:template>"),
       "<x/>", true, true, "2"},
      {"an external entity in the stylesheet is not substituted",
       "<!DOCTYPE xsl:stylesheet [<!ENTITY e SYSTEM 'file://" + secret + "'>]>" +
           Stylesheet("<xsl:template match='/'>[&e;]</xsl:template>"),
       "<x/>", true, true, "[]"},
      {"an external entity in the input is not substituted",
       Stylesheet("<xsl:template match='/'>[<xsl:value-of select='/x'/>]</xsl:template>"),
       "<!DOCTYPE x [<!ENTITY e SYSTEM 'file://" + secret + "'>]><x>&e;</x>", true, true, "[]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // A new world for each row means no stylesheet compiled for an earlier row is found under the
    // shared name t.xsl.
    XsltWorld world;
    world.Write("in.xml", "<i>inside</i>");
    world.Write("t.xsl", test.stylesheet);
    XsltLayerLog log;
    XsltTemplateEntry* entry = world.cache.Get(world.Path("t.xsl"), &log);
    EXPECT_EQ(entry != nullptr, test.loads);
    if (entry == nullptr) {
      EXPECT_EQ(log.lines, std::vector<std::string>{"1003120 " + world.web / "t.xsl"});
      continue;
    }
    entry->UnlockRead();
    const RunOutcome outcome = RunXslt(world.cache, world.Path("t.xsl"), test.input);
    EXPECT_EQ(outcome.ok, test.ok) << outcome.text << " / " << outcome.engine;
    if (test.ok) EXPECT_EQ(outcome.text, test.output);
    // Checked for failed runs too, where text holds the error message: that must not carry the
    // file's content either.
    EXPECT_EQ(outcome.text.find("outside-secret"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(world.web / "written.xml"));
  }
  EXPECT_FALSE(listener.Connected()) << "no transformation reached the network";
}

class XsltTestRoles final : public NSquemot::ReadHoldable {};

// The caller's current role is 5 and its role set holds 3. A folder for a held role is kept, and
// [7,3] picks 3 because 7 is not held. R0000009 is not held and becomes R0000005, while "other"
// does not have the form of a role folder and stays. Dots, doubled slashes and backslashes are
// resolved before that choice, so R0000003/../R0000009 also ends at R0000005.
TEST(XsltLayer, RoleFoldersAndPathsThatStayBelowTheWebRoot) {
  const test_support::TemporaryDirectory web;
  const test_support::TemporaryDirectory outside;
  // A path through this link stays below the root as text but leads outside on disk, so checking
  // the spelling alone would let it pass.
  std::filesystem::create_directory_symlink(outside.path(), web / "link");
  const std::string root = web.path() + "/";
  XsltTestRoles users;
  NSquemot::RequestContext caller(&users);
  caller.current_role = 5;
  caller.role_set.insert(3);
  struct Case {
    const char* name;
    const char* path;  // after the web root; null: refused
  };
  const Case cases[] = {
      {"/a.xsl", "a.xsl"},
      {"sub/./b.xsl", "sub/b.xsl"},
      {"/sub/../a.xsl", "a.xsl"},
      {"sub\\c.xsl", "sub/c.xsl"},
      {"/roles/R0000003/p/t.xsl", "roles/R0000003/p/t.xsl"},
      {"/roles/r0000003/p/t.xsl", "roles/R0000003/p/t.xsl"},
      {"/roles/[7,3]/p/t.xsl", "roles/R0000003/p/t.xsl"},
      {"/roles/R0000009/p/t.xsl", "roles/R0000005/p/t.xsl"},
      {"/roles/other/p/t.xsl", "roles/other/p/t.xsl"},
      // Every other spelling of a role folder gets the same choice.
      {"roles/R0000009/p/t.xsl", "roles/R0000005/p/t.xsl"},
      {"/roles/./R0000009/p/t.xsl", "roles/R0000005/p/t.xsl"},
      {"\\roles\\R0000009\\t.xsl", "roles/R0000005/t.xsl"},
      {"//roles//R0000009/t.xsl", "roles/R0000005/t.xsl"},
      {"/roles/R0000003/../R0000009/t.xsl", "roles/R0000005/t.xsl"},
      {"/../x.xsl", nullptr},
      {"a/../../x.xsl", nullptr},
      {"/roles/R0000003/../../../x.xsl", nullptr},
      {"link/secret.xsl", nullptr},
      {"", nullptr},
  };
  // The link's target really exists, so the refusal of link/secret.xsl cannot be put down to a
  // missing file. The accepted paths need no file: none of them is created in the web root.
  outside.Write("secret.xsl", "x");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Starts with a value no result can have, which shows that a refusal clears the output and
    // does not just leave it alone.
    std::u16string path = u"unchanged";
    const bool resolved = ResolveRolePath(caller, NSquemot::ToUtf16(root), NSquemot::ToUtf16(test.name), path);
    EXPECT_EQ(resolved, test.path != nullptr);
    EXPECT_EQ(NSquemot::ToUtf8(path), test.path != nullptr ? root + test.path : "");
  }
  std::u16string path;
  EXPECT_FALSE(ResolveRolePath(caller, u"", u"a.xsl", path)) << "no web root, no stylesheet";
}

}  // namespace
}  // namespace vantorel

// The engine under the stylesheet cache: idle expiry, what the processor
// answers, how inputs are read and outputs written, the reads a stylesheet
// may make, the untrusted profile for stylesheets held in memory, and the
// bounds and reports of failing runs.
#include "services/xslt_engine.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "services/xslt_untrusted.h"
#include "xslt_test_support.h"

namespace vantorel {
namespace {

// Runs `body` on a thread with a stack of `bytes`, as the server's request
// and job threads have.
template <typename Body>
void RunOnStack(std::size_t bytes, Body body) {
  // The stack size is an attribute read when the thread is created, so it has to be set before
  // pthread_create.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes.
  // The body travels through the void pointer instead.
  auto start = [](void* argument) -> void* {
    (*static_cast<Body*>(argument))();
    return nullptr;
  };
  // `body` is a local of this function. Passing its address is sound because the join below waits
  // for the thread before the function returns.
  ASSERT_EQ(pthread_create(&thread, &attributes, start, &body), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  (void)pthread_attr_destroy(&attributes);
}

// The entry comes back with a read hold that the caller gives up with UnlockRead, or as null when
// the stylesheet does not load.
XsltTemplateEntry* LoadedEntry(XsltWorld& world, const std::string& name, const std::string& text) {
  world.Write(name, text);
  return world.cache.Get(world.Path(name));
}

TEST(XsltIdleExpiry, OnlyUnheldEntriesPastTheLimitGoAndNothingWithLimitZero) {
  // The limit is in seconds. 0 turns idle expiry off, so in that round all three entries stay
  // whatever their age.
  for (const uint32_t limit : {0U, 60U}) {
    SCOPED_TRACE(limit);
    XsltWorld world;
    XsltTemplateCache cache(world.instance, limit);
    world.Write("idle.xsl", Stylesheet("<xsl:template match='/'>i</xsl:template>"));
    world.Write("held.xsl", Stylesheet("<xsl:template match='/'>h</xsl:template>"));
    world.Write("fresh.xsl", Stylesheet("<xsl:template match='/'>f</xsl:template>"));
    // Taken once, so ages do not depend on how long the test runs. The entries are set to 61, 61
    // and 59 seconds, one second on either side of the limit of 60.
    const int64_t now = std::time(nullptr);
    // Each Get leaves a hold on its entry, which keeps all three in place while their times are
    // set.
    XsltTemplateEntry* idle = cache.Get(world.Path("idle.xsl"));
    XsltTemplateEntry* held = cache.Get(world.Path("held.xsl"));  // a running transformation
    XsltTemplateEntry* fresh = cache.Get(world.Path("fresh.xsl"));
    ASSERT_TRUE(idle != nullptr && held != nullptr && fresh != nullptr);
    (void)idle->Touch(now - 61);
    (void)held->Touch(now - 61);
    (void)fresh->Touch(now - 59);
    idle->UnlockRead();
    fresh->UnlockRead();
    cache.ExpireIdle(now);
    // With the limit of 60, "idle" goes, "held" stays despite its age because it is in use, and
    // "fresh" stays because 59 is within the limit: two are left.
    EXPECT_EQ(cache.EntryCount(), limit == 0 ? 3U : 2U);
    EXPECT_TRUE(held->HasStylesheet()) << "never unloaded under its holder";
    held->UnlockRead();
    // The same `now` again: giving up the hold does not count as a new use, so the entry is still
    // 61 seconds old and goes now, leaving only "fresh".
    cache.ExpireIdle(now);
    EXPECT_EQ(cache.EntryCount(), limit == 0 ? 3U : 1U) << "the held one goes at the first pass after release";
    EXPECT_EQ(RunXslt(cache, world.Path("idle.xsl"), "<x/>").text, "i") << "an expired path loads afresh";
  }
}

TEST(XsltIdleExpiry, ASecondStylesheetAskedForWhileTheCacheEmptiesCompletes) {
  XsltWorld world;
  XsltTemplateCache cache(world.instance, 1);
  world.Write("first.xsl", Stylesheet("<xsl:template match='/'>1</xsl:template>"));
  world.Write("second.xsl", Stylesheet("<xsl:template match='/'>2</xsl:template>"));
  std::atomic<bool> done{false};
  std::thread emptier([&] {
    // Ends on `done`, or after 100000 passes, so that the thread cannot run on without end.
    for (int i = 0; !done.load() && i < 100000; ++i) {
      if (i % 2 == 0) {
        cache.Clear();
      } else {
        // An hour ahead of the clock every entry looks idle for far longer than the limit of one
        // second, so each one that is not held may go.
        cache.ExpireIdle(std::time(nullptr) + 3600);
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    XsltTemplateEntry* first = cache.Get(world.Path("first.xsl"));  // held by the step that runs
    ASSERT_NE(first, nullptr);
    // The second stylesheet is asked for while this thread still holds the first. If a waiting
    // Clear blocked this Get until the first hold was released, neither thread could go on.
    EXPECT_EQ(RunXslt(cache, world.Path("second.xsl"), "<x/>").text, "2");
    // However often the cache was emptied meanwhile, the held entry must still have its compiled
    // stylesheet.
    EXPECT_TRUE(first->HasStylesheet());
    first->UnlockRead();
  }
  done = true;
  emptier.join();
}

TEST(XsltCacheEntries, OnePathIsOneEntryCompiledOnceAndTheDeclaredNamesAsATable) {
  XsltWorld world;
  XsltTemplateEntry* first = LoadedEntry(world, "a.xsl", Stylesheet("<xsl:template match='/'>a</xsl:template>"));
  ASSERT_NE(first, nullptr);
  // Kept to compare pointers: the same address on the second Get means the stylesheet was taken
  // from the cache, not built again.
  xsltStylesheet* compiled = first->stylesheet();
  first->UnlockRead();
  XsltTemplateEntry* again = world.cache.Get(world.Path("a.xsl"));
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->stylesheet(), compiled) << "not compiled again";
  again->UnlockRead();

  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> names;
  };
  // A param and a variable of the same name share one index, so the "duplicates" row with d, d and
  // e counts 2. Only children of the stylesheet element count, by their local name and whatever
  // their namespace.
  const Case cases[] = {
      {"params and variables in order",
       Stylesheet("<xsl:param name='b'/><xsl:variable name='a' select='1'/>"),
       {"b", "a"}},
      {"any prefix",
       "<x:stylesheet version='1.0' xmlns:x='http://www.w3.org/1999/XSL/Transform'>"
       "<x:param name='p'/><x:variable name='v'/></x:stylesheet>",
       {"p", "v"}},
      {"duplicates once", Stylesheet("<xsl:param name='d'/><xsl:variable name='d'/><xsl:param name='e'/>"), {"d", "e"}},
      {"a param inside a template adds nothing",
       Stylesheet("<xsl:template name='t'><xsl:param name='inner'/></xsl:template>"),
       {}},
      {"a foreign namespace counts too",
       Stylesheet("<o:param xmlns:o='urn:other' name='foreign'/><o:variable xmlns:o='urn:other'/>"),
       {"foreign"}},
      {"an element without a name adds nothing", Stylesheet("<xsl:param name='n'/><o:param xmlns:o='urn:o'/>"), {"n"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    XsltTemplateEntry* entry = LoadedEntry(world, "names.xsl", test.text);
    ASSERT_NE(entry, nullptr);
    for (const std::string& name : test.names) EXPECT_GE(entry->ParameterIndex(name), 0) << name;
    // The loop above finds each expected name, and the equal count rules out extra ones. Together
    // they pin the set of names, but not their positions.
    EXPECT_EQ(entry->ParameterCount(), test.names.size());
    entry->UnlockRead();
    // Each row writes the same file name. Taking the entry out makes the next row load its own
    // text instead of finding this one in the cache.
    EXPECT_TRUE(world.cache.Remove(world.Path("names.xsl")));
  }
}

// A processor made without an entry: XsltLayer.TheProcessorsFailuresAndTheirMessages.
TEST(XsltProcessorAnswers, CreationFailuresAndWhatTheyLog) {
  XsltWorld world;
  XsltLayerLog log;
  XsltProcessor logging(&log);

  // An entry that holds no compiled stylesheet.
  auto* empty = new XsltTemplateEntry(world.Path("sub/e.xsl"), world.cache);
  (void)empty->DowngradeToRead();
  // The entry goes in with a read hold, like those the cache hands out. Create takes that hold
  // over even when it fails, and Reset gives it back.
  EXPECT_FALSE(logging.Create(empty));
  EXPECT_EQ(logging.message(), "An error occurred during transformation processor creating.");
  // The logged line is the message number and the path below the web root, with no detail after it
  // because the engine itself was never asked.
  EXPECT_EQ(log.lines, std::vector<std::string>{"1110023 sub/e.xsl"});
  logging.Reset();
  EXPECT_TRUE(empty->CanDelete()) << "Reset gave the hold back";
  // The test made this entry itself and the cache did not hand it out, so the test has to delete
  // it, once nothing holds it any more.
  delete empty;

  // A stylesheet that does not compile: the cache answers none, and the log
  // it was given hears what the engine said.
  log.lines.clear();
  world.Write("broken.xsl", Stylesheet("<xsl:template match='/'><xsl:value-of select='(('/></xsl:template>"));
  EXPECT_EQ(world.cache.Get(world.Path("broken.xsl"), &log), nullptr);
  ASSERT_EQ(log.lines.size(), 1U);
  // Here a colon and the engine's own words follow the path. The next check looks for the faulty
  // expression in them, to show that they really were passed on.
  EXPECT_TRUE(log.lines[0].starts_with("1110023 broken.xsl: ")) << log.lines[0];
  EXPECT_NE(log.lines[0].find("(("), std::string::npos) << log.lines[0];
}

TEST(XsltProcessorAnswers, ParametersOutputMethodsAndEncodingsAsATable) {
  struct Case {
    const char* label;
    std::string stylesheet;
    std::vector<std::pair<std::string, std::string>> parameters;
    const char* output;
  };
  // The brackets make an empty value or stray blanks visible in the output.
  const std::string show_p =
      "<xsl:param name='p'/><xsl:template match='/'>[<xsl:value-of select='$p'/>]</xsl:template>";
  const std::string czech = "\xC5\xBElu\xC5\xA5";  // UTF-8
  // Parameters reach the stylesheet as plain strings: "1+1" is not evaluated to 2. A value with
  // both kinds of quotes cannot be written as one XPath 1.0 literal, so that row fails if values
  // are merely put between quotes. In the encoding rows the output is UTF-8 whatever the
  // stylesheet declares, and the HTML page must name UTF-8 in its meta element, or a reader would
  // decode the bytes wrongly.
  const Case cases[] = {
      {"x then y gives y", Stylesheet(show_p), {{"p", "x"}, {"p", "y"}}, "[y]"},
      {"an expression arrives as text", Stylesheet(show_p), {{"p", "1+1"}}, "[1+1]"},
      {"an apostrophe", Stylesheet(show_p), {{"p", "'"}}, "[']"},
      {"a quotation mark", Stylesheet(show_p), {{"p", "\""}}, "[\"]"},
      {"both quotes", Stylesheet(show_p), {{"p", "'\""}}, "['\"]"},
      {"a top-level variable keeps its value",
       Stylesheet("<xsl:variable name='v' select=\"'own'\"/><xsl:template match='/'><xsl:value-of select='$v'/>"
                  "</xsl:template>"),
       {{"v", "given"}},
       "own"},
      {"UTF-16 declared, UTF-8 written",
       "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output encoding='UTF-16'/>"
       "<xsl:template match='/'><r a='" +
           czech + "'>" + czech + "</r></xsl:template></xsl:stylesheet>",
       {},
       "<r a=\"\xC5\xBElu\xC5\xA5\">\xC5\xBElu\xC5\xA5</r>"},
      {"ISO-8859-2 declared, UTF-8 written",
       "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
       "<xsl:output encoding='ISO-8859-2'/><xsl:template match='/'><r>" +
           czech + "</r></xsl:template></xsl:stylesheet>",
       {},
       "<r>\xC5\xBElu\xC5\xA5</r>"},
      {"method text",
       "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output method='text'/>"
       "<xsl:template match='/'>a &lt; b <xsl:value-of select=\"'&amp;'\"/></xsl:template></xsl:stylesheet>",
       {},
       "a < b &"},
      {"method html",
       "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output method='html'/>"
       "<xsl:template match='/'><p>a<br/>b</p></xsl:template></xsl:stylesheet>",
       {},
       "<p>a<br>b</p>\n"},
      {"an HTML page declared ISO-8859-1 names the UTF-8 it is written in",
       "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
       "<xsl:output method='html' encoding='ISO-8859-1'/><xsl:template match='/'><html><head><title>t</title>"
       "</head><body>" +
           czech + "</body></html></xsl:template></xsl:stylesheet>",
       {},
       "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n<title>t</title>\n"
       "</head>\n<body>\xC5\xBElu\xC5\xA5</body>\n</html>\n"},
      {"disable-output-escaping",
       "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
       "<xsl:output omit-xml-declaration='yes'/><xsl:template match='/'><r>"
       "<xsl:text disable-output-escaping='yes'>&lt;raw/&gt;</xsl:text><xsl:text>&lt;kept/&gt;</xsl:text></r>"
       "</xsl:template></xsl:stylesheet>",
       {},
       "<r><raw/>&lt;kept/&gt;</r>"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // A new world for each row, since all of them use t.xsl and must not meet the entry of the row
    // before.
    XsltWorld world;
    world.Write("t.xsl", test.stylesheet);
    const RunOutcome outcome = RunXslt(world.cache, world.Path("t.xsl"), "<x/>", test.parameters);
    EXPECT_TRUE(outcome.ok) << outcome.engine;
    EXPECT_EQ(outcome.text, test.output);
  }
}

TEST(XsltProcessorAnswers, AFailedTransformStillNormalisesTheOutput) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipped" : "kept");
    XsltWorld world;
    world.instance.skip_declaration = skip;
    world.Write("stop.xsl", Stylesheet("<xsl:template match='/'><xsl:message terminate='yes'>stop</xsl:message>"
                                       "</xsl:template>"));
    XsltProcessor processor;
    const XsltProcessorGuard guard(processor);
    // The processor takes over the hold on the entry that Get answers, so nothing here calls
    // UnlockRead.
    ASSERT_TRUE(processor.Create(world.cache.Get(world.Path("stop.xsl"))));
    NSquemot::Buffer input = NSquemot::Buffer::BufferOverBytes("<x/>", 4);
    // The output is not empty when the transformation starts: it already holds a declaration and
    // an element, as it would after an earlier step.
    NSquemot::Buffer output;
    (void)output.AppendText("<?xml version=\"1.0\"?><before/>");  // an earlier step's part
    EXPECT_FALSE(processor.Transform(input, output, true));
    EXPECT_EQ(processor.message(), "An error occurred during transformation.");
    // message() gives the general text, while the words of xsl:message are found in
    // engine_error().
    EXPECT_NE(processor.engine_error().find("stop"), std::string::npos) << processor.engine_error();
    std::string text;
    output.MoveToStdString(text);
    // The failed run adds nothing and takes away none of the earlier content. Only the leading
    // declaration depends on the switch, and it is dropped although the transformation failed.
    EXPECT_EQ(text, skip ? "<before/>" : "<?xml version=\"1.0\"?><before/>");
  }
}

TEST(XsltInput, BlankTextEntitiesAndNestingAsATable) {
  const test_support::TemporaryDirectory outside;
  const std::string sentinel = outside.Write("sentinel.txt", "SENTINEL-BYTES");
  // Every entity from a1 to a11 repeats the one before it ten times, so &a11; stands for 10 to the
  // power of 11 copies of a0. The input is small, but expanding it in full would exhaust memory.
  std::string bomb = "<!DOCTYPE b [<!ENTITY a0 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>";
  for (int i = 1; i < 12; ++i) {
    const std::string p = "&a" + std::to_string(i - 1) + ";";
    bomb.append("<!ENTITY a").append(std::to_string(i)).append(" '");
    for (int copy = 0; copy < 10; ++copy) bomb.append(p);
    bomb.append("'>");
  }
  bomb += "]><b>&a11;</b>";
  // 300 elements inside each other, well-formed in themselves, so the only ground for refusing
  // them is their depth.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<d>";
  for (int i = 0; i < 300; ++i) deep += "</d>";
  // Counts every child node of <a>, blank text included. "\n  <b/>\n" gives 3 when blank text is
  // preserved (text, element, text) and 1 when it is dropped. " x <b/>" gives 2, as text with a
  // letter in it stays, blanks and all.
  const std::string count_nodes = Stylesheet(
      "<xsl:template match='/'><xsl:value-of select='count(/a/node())'/>"
      "</xsl:template>");
  const std::string show_text = Stylesheet("<xsl:template match='/'>[<xsl:value-of select='/*'/>]</xsl:template>");
  struct Case {
    const char* label;
    const std::string& stylesheet;
    std::string input;
    bool ok;
    const char* output;
  };
  // The external entity does not make the run fail: it is replaced by nothing, hence "[]" with ok
  // set. The expansion bomb and the deep nesting fail the whole run.
  const Case cases[] = {
      {"blank text between elements goes", count_nodes, "<a>\n  <b/>\n</a>", true, "1"},
      {"and stays under xml:space='preserve'", count_nodes, "<a xml:space='preserve'>\n  <b/>\n</a>", true, "3"},
      {"xml:space='default' below a preserving parent",
       Stylesheet("<xsl:template match='/'><xsl:value-of select='count(/r/a/node())'/></xsl:template>"),
       "<r xml:space='preserve'> <a xml:space='default'> <b/> </a></r>", true, "1"},
      {"text that is not blank stays", count_nodes, "<a> x <b/></a>", true, "2"},
      {"an external entity shows no file bytes", show_text,
       "<!DOCTYPE r [<!ENTITY e SYSTEM 'file://" + sentinel + "'>]><r>&e;</r>", true, "[]"},
      {"an entity-expansion bomb", show_text, bomb, false, ""},
      {"nesting beyond the bound", show_text, deep, false, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    XsltWorld world;
    world.Write("t.xsl", test.stylesheet);
    const auto started = std::chrono::steady_clock::now();
    const RunOutcome outcome = RunXslt(world.cache, world.Path("t.xsl"), test.input);
    // Time is part of the result: an input may not be refused only after most of the expansion has
    // been done. 30 seconds leaves ample room for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "fails quickly";
    EXPECT_EQ(outcome.ok, test.ok) << outcome.engine;
    // A failed run puts its message where the output would be, so the table leaves `output` empty
    // for those rows.
    EXPECT_EQ(outcome.text, test.ok ? test.output : "An error occurred during transformation.");
    EXPECT_EQ(outcome.text.find("SENTINEL"), std::string::npos);
  }
}

TEST(XsltInput, AnAlreadyParsedDocumentIsTakenAsItIs) {
  XsltWorld world;
  world.Write("t.xsl", Stylesheet("<xsl:param name='p'/><xsl:template match='/'>"
                                  "<xsl:value-of select='concat(/a/@v, $p)'/></xsl:template>"));
  const char text[] = "<a v='doc'/>";
  // Parsed with the options the engine uses for its own inputs. The length leaves out the NUL that
  // sizeof counts.
  const XmlDocumentHolder document(xmlReadMemory(text, sizeof(text) - 1, nullptr, nullptr, kXsltReadOptions));
  ASSERT_NE(document, nullptr);
  XsltProcessor processor;
  const XsltProcessorGuard guard(processor);
  ASSERT_TRUE(processor.Create(world.cache.Get(world.Path("t.xsl"))));
  ASSERT_TRUE(processor.SetParameter("p", "+1"));
  // Both runs use one processor and one document, so the first must leave the document unchanged
  // and the stylesheet in place. The parameter is set once, before the loop, and counts for the
  // first run only.
  for (const char* expected : {"doc+1", "doc"}) {  // reset drops the parameter
    NSquemot::Buffer output;
    EXPECT_TRUE(processor.Transform(*document, output, true));
    std::string out;
    output.MoveToStdString(out);
    EXPECT_EQ(out, expected);
  }
}

// Inputs parsed one after another on a thread share what the thread keeps
// for parsing; each document must still be whole on its own: after failed
// parses, after an input whose many names make the thread start afresh, and
// on another thread once the parsing thread has ended.
TEST(XsltInput, EachParsedDocumentStandsOnItsOwn) {
  auto parse = [](const std::string& text, std::string& error) {
    NSquemot::Buffer in = NSquemot::Buffer::BufferOverBytes(text.data(), text.size());
    return ParseXsltInput(in, error);
  };
  // Follows the first child down from the root and writes each element's name and that of its
  // first attribute. libxml2 can keep such names in a dictionary shared between documents, so
  // reading them is what would show a dictionary freed too early.
  auto names = [](const xmlDoc& document) {
    std::string seen;
    for (const xmlNode* node = xmlDocGetRootElement(&document); node != nullptr; node = node->children) {
      seen.append(reinterpret_cast<const char*>(node->name)).append("/");
      if (node->properties != nullptr) seen.append(reinterpret_cast<const char*>(node->properties->name)).append("/");
    }
    return seen;
  };
  // 40000 different names, each of which needs room of its own in a dictionary. Repeating one name
  // would not make it grow.
  std::string many = "<many>";
  for (int i = 0; i < 40000; ++i) many += "<name-that-takes-some-room-" + std::to_string(i) + "/>";
  many += "</many>";
  // Declared outside the thread so that the documents outlive it.
  XmlDocumentHolder first;
  XmlDocumentHolder kept;
  std::thread parsing([&] {
    std::string error;
    // Parsed before all the steps and read after them, so this document has to survive the
    // failures and the fresh start that come in between.
    first = parse("<first-root a1='x'><first-child/></first-root>", error);
    struct Step {
      const char* label;
      std::string input;
      bool parses;
    };
    const Step steps[] = {
        {"not well-formed", "<open>", false},
        {"a document after a failure", "<after-failure/>", true},
        {"an undeclared entity", "<!DOCTYPE b [<!ENTITY a 'x'>]><b>&undefined;</b>", false},
        {"many names", many, true},
        {"again after them", "<second-root b2='y'><second-child/></second-root>", true},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.label);
      error.clear();
      XmlDocumentHolder document = parse(step.input, error);
      EXPECT_EQ(document != nullptr, step.parses) << error;
      // An error text must come with each failure and never with a success. It is cleared before
      // each step, so a text from an earlier one cannot count.
      EXPECT_EQ(error.empty(), step.parses) << error;
      // Each success replaces the document kept before, which frees it. After the last step
      // <second-root> is left, the one parsed after the many names.
      if (document != nullptr) kept = std::move(document);
    }
  });
  // From here the parsing thread has ended, so the names are read after anything it kept for
  // itself is gone.
  parsing.join();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(names(*first), "first-root/a1/first-child/");
  EXPECT_EQ(names(*kept), "second-root/b2/second-child/");
}

TEST(XsltSecurity, IncludesImportsAndDocumentsFromTheStylesheetsOwnFolderAsATable) {
  const test_support::TemporaryDirectory outside;
  const std::string outside_xsl =
      outside.Write("out.xsl", Stylesheet("<xsl:template name='o'>outside-secret</xsl:template>"));
  // The climbing import goes up two levels from sub/, which is one above the web root, and comes
  // down again by this folder name.
  const std::string outside_folder = std::filesystem::path(outside.path()).filename().string();
  struct Case {
    const char* label;
    std::string stylesheet;
    bool loads;
    const char* output;  // when it loads
  };
  // The import row spells out its stylesheet because xsl:import has to come before every other
  // child of the stylesheet element. The document('') row reads the select attribute of its own
  // variable as written, so its output includes the apostrophes.
  const Case cases[] = {
      {"an include beside the stylesheet",
       Stylesheet("<xsl:include href='lib/inc.xsl'/><xsl:template match='/'><xsl:call-template name='i'/>"
                  "</xsl:template>"),
       true, "included"},
      {"an import beside the stylesheet",
       "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
       "<xsl:import href='lib/inc.xsl'/><xsl:output omit-xml-declaration='yes'/><xsl:template match='/'>"
       "<xsl:call-template name='i'/></xsl:template></xsl:stylesheet>",
       true, "included"},
      {"document() relative to the stylesheet, not the process",
       Stylesheet("<xsl:template match='/'><xsl:value-of select=\"document('lib/data.xml')\"/></xsl:template>"), true,
       "data"},
      {"document('') is the stylesheet itself",
       Stylesheet("<xsl:variable name='me' select=\"'self'\"/><xsl:template match='/'>"
                  "<xsl:value-of select=\"document('')/*/xsl:variable/@select\"/></xsl:template>"),
       true, "'self'"},
      {"an include from outside the web root",
       Stylesheet("<xsl:include href='" + outside_xsl + "'/><xsl:template match='/'>x</xsl:template>"), false, ""},
      {"an import climbing out",
       "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:import href='../../" +
           outside_folder + "/out.xsl'/><xsl:template match='/'>x</xsl:template></xsl:stylesheet>",
       false, ""},
      {"an include over http",
       Stylesheet("<xsl:include href='http://127.0.0.1:9/x.xsl'/><xsl:template match='/'>x</xsl:template>"), false, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    XsltWorld world;
    std::filesystem::create_directories(world.web / "sub/lib");
    world.Write("sub/lib/inc.xsl", Stylesheet("<xsl:template name='i'>included</xsl:template>"));
    world.Write("sub/lib/data.xml", "<d>data</d>");
    // The stylesheet lies in a subfolder while "lib/" exists only below sub, so a reference
    // resolved against the web root or the working directory would not find its file.
    world.Write("sub/t.xsl", test.stylesheet);
    const RunOutcome outcome = RunXslt(world.cache, world.Path("sub/t.xsl"), "<x/>");
    EXPECT_EQ(outcome.ok, test.loads) << outcome.text;
    // When an include or import is refused the stylesheet does not load, and the run then reports
    // an empty parameter, not a failed transformation.
    EXPECT_EQ(outcome.text, test.loads ? test.output : "Transformation was called with empty parameter.");
  }
}

TEST(XsltUntrusted, WhatTheProfileRefusesAndWhatItRunsAsATable) {
  const test_support::TemporaryDirectory files;
  const std::string sentinel = files.Write("x.xml", "<s>SENTINEL</s>");
  files.Write("inc.xsl", Stylesheet("<xsl:template name='i'>SENTINEL</xsl:template>"));
  // Declares the four extension prefixes for all rows. The node-set rows run with the same head,
  // so a refusal comes from what a stylesheet uses and not from what it declares.
  const std::string open =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
      "xmlns:msxsl='urn:schemas-microsoft-com:xslt' xmlns:exsl='http://exslt.org/common' "
      "xmlns:str='http://exslt.org/strings' xmlns:math='http://exslt.org/math'>"
      "<xsl:output omit-xml-declaration='yes'/>";
  auto sheet = [&](const std::string& body) { return open + body + "</xsl:stylesheet>"; };
  // Where a stylesheet is stopped: while it is compiled, for elements that can be seen in its
  // text, or only when it runs, for function calls.
  enum Outcome { kCompileRefused, kRunRefused, kRuns };
  struct Case {
    const char* label;
    std::string text;
    Outcome outcome;
    // The output for kRuns and the exact reason for kCompileRefused. Rows with kRunRefused leave
    // it empty, and it is not compared there.
    const char* output_or_reason;
  };
  // The external entity is the one file access that is not refused: the stylesheet compiles and
  // runs, and the entity is simply empty, giving "[]".
  const Case cases[] = {
      {"msxsl:node-set works",
       sheet("<xsl:variable name='t'><a>1</a><a>2</a></xsl:variable><xsl:template match='/'>"
             "<xsl:value-of select='count(msxsl:node-set($t)/a)'/></xsl:template>"),
       kRuns, "2"},
      {"exsl:node-set works",
       sheet("<xsl:variable name='t'><a>1</a></xsl:variable><xsl:template match='/'>"
             "<xsl:value-of select='count(exsl:node-set($t)/a)'/></xsl:template>"),
       kRuns, "1"},
      {"document('')", sheet("<xsl:template match='/'><xsl:copy-of select=\"document('')\"/></xsl:template>"),
       kRunRefused, ""},
      {"document('x.xml')",
       sheet("<xsl:template match='/'><xsl:value-of select=\"document('" + sentinel + "')\"/></xsl:template>"),
       kRunRefused, ""},
      {"an extension function",
       sheet("<xsl:template match='/'><xsl:value-of select=\"str:padding(3, 'z')\"/>"
             "</xsl:template>"),
       kRunRefused, ""},
      {"another extension function",
       sheet("<xsl:template match='/'><xsl:value-of select='math:max(/x)'/></xsl:template>"), kRunRefused, ""},
      {"an include", sheet("<xsl:include href='" + files.path() + "/inc.xsl'/>"), kCompileRefused,
       "xsl:include is refused"},
      {"an import", sheet("<xsl:import href='" + files.path() + "/inc.xsl'/>"), kCompileRefused,
       "xsl:import is refused"},
      {"extension elements",
       "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
       "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'><xsl:template match='/'>"
       "<exsl:document href='" +
           files.path() + "/w.xml'><w/></exsl:document></xsl:template></xsl:stylesheet>",
       kCompileRefused, "extension elements are refused"},
      {"xsl:document",
       "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:template match='/'>"
       "<xsl:document href='" +
           files.path() + "/w.xml'><w/></xsl:document></xsl:template></xsl:stylesheet>",
       kCompileRefused, "xsl:document is refused"},
      {"msxsl:script", sheet("<msxsl:script language='JScript'>1</msxsl:script>"), kCompileRefused,
       "msxsl:script is refused"},
      {"an external entity",
       "<!DOCTYPE xsl:stylesheet [<!ENTITY e SYSTEM 'file://" + sentinel + "'>]>" +
           sheet("<xsl:template match='/'>[&e;]</xsl:template>"),
       kRuns, "[]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    UntrustedStylesheet compiled;
    std::string reason;
    const bool ok = CompileStylesheetText(test.text, compiled, reason);
    EXPECT_EQ(ok, test.outcome != kCompileRefused) << reason;
    if (!ok) {
      EXPECT_EQ(reason, test.output_or_reason);
      // Nothing was compiled, so there is nothing to apply.
      continue;
    }
    NSquemot::Buffer input = NSquemot::Buffer::BufferOverBytes("<x>1</x>", 8);
    NSquemot::Buffer output;
    const XsltApplyResult result = ApplyUntrustedStylesheet(compiled, input, output, {}, true);
    std::string text;
    output.MoveToStdString(text);
    EXPECT_EQ(result.done, test.outcome == kRuns) << result.error;
    if (test.outcome == kRuns) EXPECT_EQ(text, test.output_or_reason);
    // Checked for refused runs too, since a run may have written part of its output before it was
    // stopped.
    EXPECT_EQ(text.find("SENTINEL"), std::string::npos);
  }
  // The two rows that try to write a document aim at w.xml in this folder. Being refused has to
  // mean that no file was made either.
  EXPECT_FALSE(std::filesystem::exists(files / "w.xml"));
  UntrustedStylesheet compiled;
  std::string reason;
  EXPECT_FALSE(CompileStylesheetText("<not-closed>", compiled, reason));
  // The wording for text that is not XML is the parser's own, so only its presence is checked.
  EXPECT_FALSE(reason.empty());
}

TEST(XsltLimits, ARunawayRecursionEndsWithTheTransformErrorOnATwoMegabyteStack) {
  // Three ways to recurse without end: a bare template call, a call that also builds nested
  // elements and a changing parameter, so that no two calls are alike, and apply-templates on the
  // current node. They use the stack differently, so a bound that fits one might be too high for
  // another.
  const std::string recursions[] = {
      Stylesheet("<xsl:template match='/' name='t'><xsl:call-template name='t'/></xsl:template>"),
      Stylesheet("<xsl:template match='/' name='t'><xsl:param name='n' select='0'/><xsl:variable name='v' "
                 "select='$n + 1'/><r><xsl:call-template name='t'><xsl:with-param name='n' select='$v'/>"
                 "</xsl:call-template></r></xsl:template>"),
      Stylesheet("<xsl:template match='/'><xsl:apply-templates select='.'/></xsl:template>"),
  };
  for (const std::string& stylesheet : recursions) {
    XsltWorld world;
    world.Write("loop.xsl", stylesheet);
    RunOutcome outcome;
    // Loading and running both happen on the small stack. If the engine's own bound were too high
    // for two megabytes, the process would crash here instead of returning an error. The thread
    // has ended when RunOnStack returns, so `outcome` can be read.
    RunOnStack(std::size_t{2} * 1024 * 1024, [&] { outcome = RunXslt(world.cache, world.Path("loop.xsl"), "<x/>"); });
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "An error occurred during transformation.");
  }
}

TEST(XsltReports, TwoThreadsWithDifferentFailuresEachReportTheirOwn) {
  XsltWorld world;
  world.Write("one.xsl", Stylesheet("<xsl:template match='/'><xsl:value-of select='((one'/></xsl:template>"));
  world.Write("two.xsl", Stylesheet("<xsl:template match='/'><xsl:value-of select='two))'/></xsl:template>"));
  world.Write("run-one.xsl", Stylesheet("<xsl:template match='/'><xsl:message terminate='yes'>first-stop"
                                        "</xsl:message></xsl:template>"));
  world.Write("run-two.xsl", Stylesheet("<xsl:template match='/'><xsl:message terminate='yes'>second-stop"
                                        "</xsl:message></xsl:template>"));
  // One thread's work and what it must see. `own` and `other` are pieces of the two broken
  // expressions, `own_stop` and `other_stop` the texts of the two stop messages. Each side has its
  // own log and error list, so the threads share only the cache.
  struct Side {
    const char* compile;
    const char* run;
    const char* own;
    const char* other;
    const char* own_stop;
    const char* other_stop;
    XsltLayerLog log;
    std::vector<std::string> run_errors;
  };
  Side sides[2] = {{"one.xsl", "run-one.xsl", "((one", "two))", "first-stop", "second-stop", {}, {}},
                   {"two.xsl", "run-two.xsl", "two))", "((one", "second-stop", "first-stop", {}, {}}};
  auto work = [&](Side& side) {
    for (int i = 0; i < 50; ++i) {
      // A stylesheet that fails to compile is not kept, so every round compiles it again and adds
      // one line to the log.
      EXPECT_EQ(world.cache.Get(world.Path(side.compile), &side.log), nullptr);
      XsltProcessor processor;
      const XsltProcessorGuard guard(processor);
      // A round skipped here adds no error, so the count of 50 below would reveal it.
      if (!processor.Create(world.cache.Get(world.Path(side.run)))) continue;
      NSquemot::Buffer input = NSquemot::Buffer::BufferOverBytes("<x/>", 4);
      NSquemot::Buffer output;
      EXPECT_FALSE(processor.Transform(input, output, true));
      // Copied now, because the processor and its error text end with this round.
      side.run_errors.push_back(processor.engine_error());
    }
  };
  std::thread first([&] { work(sides[0]); });
  std::thread second([&] { work(sides[1]); });
  first.join();
  second.join();
  for (const Side& side : sides) {
    SCOPED_TRACE(side.compile);
    // 50 rounds with one report each. More or fewer lines would mean that a report was split, lost
    // or sent to the other thread's log.
    ASSERT_EQ(side.log.lines.size(), 50U);
    for (const std::string& line : side.log.lines) {
      EXPECT_NE(line.find(side.own), std::string::npos) << line;
      // Finding its own text is not enough: a report mixed from both threads would pass that
      // check, so the other side's text must be absent as well.
      EXPECT_EQ(line.find(side.other), std::string::npos) << line;
    }
    ASSERT_EQ(side.run_errors.size(), 50U);
    for (const std::string& error : side.run_errors) {
      EXPECT_NE(error.find(side.own_stop), std::string::npos) << error;
      EXPECT_EQ(error.find(side.other_stop), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace vantorel

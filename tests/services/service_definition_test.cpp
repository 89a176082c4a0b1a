// Service folder definitions: what settings.mxl (and params.xml) put into a
// SoapService, and the messages of the definitions that do not load.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/identity/request_context.h"
#include "service_registry_fixture.h"
#include "services/resolve_role_path.h"
#include "services/soap_service.h"

namespace vantorel {
namespace {

using test_support::RegistryWorld;

// The smallest body that loads: one step, one substep with a template, one input. It needs
// svc/a.xsl in the folder, which kTemplates supplies.
constexpr char kStep[] = "<action-step><substep temp=\"a.xsl\"><input from=\"0\"/></substep></action-step>";

// With empty attributes the result begins "<service >", which is still well-formed, so callers
// need not treat that case apart.
std::string Settings(const std::string& attributes, const std::string& body = kStep) {
  return "<service " + attributes + ">" + body + "</service>";
}

// The service is built on the registry of a RegistryWorld, so a Loaded has to be destroyed before
// its world. The tests get this by declaring the world first.
struct Loaded {
  bool ok = false;
  std::unique_ptr<SoapService> service;
  std::vector<uint32_t> ids;  // after 1110000
  std::vector<test_support::LoggedLine> lines;
};

// Loads the service "svc" from the folder `folder` holding `settings` and
// `files` (name -> content, below the shared transforms folder).
Loaded Load(RegistryWorld& world, const std::string& settings, const std::map<std::string, std::string>& files = {},
            const std::u16string& folder = u"svc") {
  // Empty settings write no file. The folder test relies on this, because its folder texts point
  // outside the shared folder and nothing may be created there.
  if (!settings.empty()) world.Shared(NSquemot::ToUtf8(folder) + "/settings.mxl", settings);
  for (const auto& [name, content] : files) world.Shared(name, content);
  Loaded loaded;
  loaded.service = std::make_unique<SoapService>(*world.registry, u"svc");
  // Comes before the load, which finds settings.mxl through the folder. The service name stays svc
  // even when the folder is another one.
  loaded.service->SetFolder(folder);
  // No lock is taken between construction and the UnlockWrite that follows, here or in the
  // defaults test: the service comes out of its constructor held for writing, and the hold ends
  // once the definition is in.
  loaded.ok = loaded.service->LoadDefinition(&world.log);
  (void)loaded.service->UnlockWrite();
  loaded.lines = world.log.lines();
  for (const test_support::LoggedLine& line : loaded.lines) {
    // Dropping the "loading" message leaves a successful load with exactly one id,
    // kMsgServiceLoaded, and lets a failed one be read from the end of the list. Lines pile up in
    // the world's log, so a second Load in the same world would see the first one's ids too.
    if (line.id >= 1110000 && line.id < 1120000 && line.id != kMsgServiceLoading) loaded.ids.push_back(line.id);
  }
  return loaded;
}

// Keys are paths below the shared transforms folder. extract-soap.xsl is there because a service
// without verify-input-for accepts SOAP and then needs it. There is no soap-error.xsl, which is
// what makes the row with status="true" fail.
const std::map<std::string, std::string> kTemplates = {{"svc/a.xsl", test_support::kPlainStylesheet},
                                                       {"svc/b.xsl", test_support::kPlainStylesheet},
                                                       {"svc/extract-soap.xsl", test_support::kPlainStylesheet}};

// A new service has to show the same flags that SettingsTable expects after ClearDefinition.
// accepted_formats is 0 here and not SOAP: the SOAP default comes from loading settings without
// verify-input-for.
TEST(ServiceDefinition, ClearedServiceHasTheDefaults) {
  RegistryWorld world;
  SoapService service(*world.registry, u"svc");
  EXPECT_EQ(service.flags(), 0x27);
  EXPECT_EQ(service.default_size(), 30);
  EXPECT_EQ(service.accepted_formats(), 0);
  EXPECT_EQ(service.code_page(), 0U);
  EXPECT_FALSE(service.IsSync());
  (void)service.UnlockWrite();
}

// Each row loads one definition and checks what it holds, or which message
// stopped it (always followed by 1110009).
TEST(ServiceDefinition, SettingsTable) {
  struct Case {
    const char* name;
    std::string settings;
    uint32_t failure;  // 0: loads
    // Runs only for rows that load and may be null. An ASSERT inside it ends the check alone, so
    // the loop goes on with the reload part and the next row.
    std::function<void(const SoapService&)> check;
  };
  const Case cases[] = {
      {"temp on every substep: service, table and version-2 calls",
       Settings("",
                "<action-step><substep temp=\"a.xsl\"><input from=\"0\"/></substep>"
                "<substep temp=\"b.xsl\"><input from=\"1-1\"/></substep></action-step>"),
       0,
       [](const SoapService& s) {
         // Compares all flags and not single bits, so the row also shows that the form path is
         // absent.
         EXPECT_EQ(s.flags(), kServiceCallPath | kServiceTablePath | kServiceVersion2Path);
         ASSERT_EQ(s.steps().size(), 1U);
         // "1-1" names step 1, substep 1, which is the substep just before this one, so the input
         // is that substep's output.
         EXPECT_EQ(s.steps()[0]->substeps()[1]->inputs[0].kind, InputPart::kSubstepOutput);
       }},
      {"temp-form on every substep: form calls only",
       Settings("", "<action-step><substep temp-form=\"a.xsl\"><input from=\"0\"/></substep></action-step>"), 0,
       [](const SoapService& s) { EXPECT_EQ(s.flags(), kServiceFormPath); }},
      {"a substep with neither", Settings("", "<action-step><substep><input from=\"0\"/></substep></action-step>"),
       kMsgServiceNoCallingWay, nullptr},
      {"one substep with temp, another with temp-form",
       Settings("",
                "<action-step><substep temp=\"a.xsl\"><input from=\"0\"/></substep>"
                "<substep temp-form=\"b.xsl\"><input from=\"0\"/></substep></action-step>"),
       kMsgServiceNoCallingWay, nullptr},
      {"sync and postpone",
       Settings("sync=\"TRUE\" postpone=\"true\" label=\"L\" notes=\"N\" version=\"2\" author=\"-7\""), 0,
       [](const SoapService& s) {
         // Written as "TRUE" in the settings, so the value is read without regard to case.
         EXPECT_TRUE(s.IsSync());
         // Masked, because the calling path flags from the temp substep are set in the same word.
         EXPECT_EQ(s.flags() & kServicePostpone, kServicePostpone);
         EXPECT_EQ(s.label(), u"L");
         EXPECT_EQ(s.notes(), u"N");
         EXPECT_EQ(s.version(), u"2");
         // A negative number is a valid author, while "12x" in the next row is not cut to 12 but
         // gives 0, and the service still loads.
         EXPECT_EQ(s.author(), -7);
       }},
      {"author that is no number", Settings("author=\"12x\""), 0,
       [](const SoapService& s) { EXPECT_EQ(s.author(), 0); }},
      {"no verify-input-for: soap and the mark", Settings(""), 0,
       [](const SoapService& s) { EXPECT_EQ(s.accepted_formats(), kFormatSoap | kFormatUndeclared); }},
      {"every word", Settings("verify-input-for=\"SOAP jsonwsp,jsonrpc;xml txt csv empty bin form\""), 0,
       [](const SoapService& s) {
         // The list mixes blanks, commas and a semicolon as separators and one word in upper case.
         // kFormatJson is missing because "json" alone is not among the words, and
         // kFormatUndeclared because the attribute is present.
         EXPECT_EQ(s.accepted_formats(), kFormatSoap | kFormatJsonWsp | kFormatJsonRpc | kFormatXml | kFormatTxt |
                                             kFormatCsv | kFormatEmpty | kFormatBin | kFormatForm);
       }},
      {"jsonwsp,json", Settings("verify-input-for=\"jsonwsp,json\""), 0,
       [](const SoapService& s) { EXPECT_EQ(s.accepted_formats(), kFormatJsonWsp | kFormatJson); }},
      {"jsonwsp alone", Settings("verify-input-for=\"jsonwsp\""), 0,
       [](const SoapService& s) { EXPECT_EQ(s.accepted_formats(), kFormatJsonWsp); }},
      {"codepage utf-8", Settings("codepage=\"utf-8\""), 0, [](const SoapService& s) { EXPECT_EQ(s.code_page(), 0U); }},
      {"codepage 65001", Settings("codepage=\"65001\""), 0, [](const SoapService& s) { EXPECT_EQ(s.code_page(), 0U); }},
      {"codepage 1250", Settings("codepage=\"1250\""), 0,
       [](const SoapService& s) { EXPECT_EQ(s.code_page(), 1250U); }},
      {"codepage windows-1250", Settings("codepage=\"windows-1250\""), 0,
       [](const SoapService& s) { EXPECT_EQ(s.code_page(), 1250U); }},
      {"codepage unknown", Settings("codepage=\"klingon\""), kMsgCodepageUnknown, nullptr},
      {"default-size 0", Settings("default-size=\"0\""), kMsgDefaultSizeInvalid, nullptr},
      {"default-size 70000", Settings("default-size=\"70000\""), kMsgDefaultSizeInvalid, nullptr},
      {"default-size 65535", Settings("default-size=\"65535\""), 0,
       [](const SoapService& s) { EXPECT_EQ(s.default_size(), 65535); }},
      {"default-size absent", Settings(""), 0, [](const SoapService& s) { EXPECT_EQ(s.default_size(), 30); }},
      {"params with empty items and a trailing ;", Settings("params=\"a;;b;\""), 0,
       [](const SoapService& s) {
         // "a;;b;" gives a, an empty name and b: the item between two semicolons counts and keeps
         // its position, while the trailing semicolon adds nothing.
         ASSERT_EQ(s.param_names().size(), 3U);
         EXPECT_EQ(s.param_names()[0], u"a");
         EXPECT_EQ(s.param_names()[1], u"");
         EXPECT_EQ(s.param_names()[2], u"b");
         // The lookup goes by address, not by text. The pointer from param_names() is recognised,
         // and the copy below, with equal characters at another address, is not, so callers have
         // to pass the service's own pointer.
         EXPECT_TRUE(s.IsDeclaredParam(s.param_names()[2].data()));
         const std::u16string copy = u"b";
         EXPECT_FALSE(s.IsDeclaredParam(copy.data()));
       }},
      {"error-format, default-sort, unique-pdklist",
       Settings("error-format=\"f\" default-sort=\"t.a\" unique-pdklist=\"true\""), 0,
       [](const SoapService& s) {
         EXPECT_EQ(s.error_format(), u"f");
         EXPECT_EQ(s.default_sort(), u"t.a");
         // The list exists because unique-pdklist is "true".
         EXPECT_NE(s.pdk_list(), nullptr);
       }},
      {"query with order, order alone",
       Settings("", std::string("<query-parts><part name=\"a\" type=\"Number\" query=\"t.a\" order=\"1\"/>"
                                "<part name=\"b\" type=\"text\" order=\"t.b\"/></query-parts>") +
                        kStep),
       0,
       [](const SoapService& s) {
         // Part a has query="t.a" and order="1", so it is stored in both collections.
         ASSERT_NE(s.query_parts().Find(u"a"), nullptr);
         // "Number" counts as numeric, and further down "text" does not.
         EXPECT_TRUE(s.query_parts().Find(u"a")->numeric());
         // The expression is the query's t.a and not the "1" written in the settings: here
         // order="1" means ordering by the query expression. Part b, with order="t.b" and no
         // query, keeps its own text.
         EXPECT_EQ(s.order_parts().Find(u"a")->expression(), u"t.a");
         // The cleared flag says that this part does not own its name. Part a is in both
         // collections, so the name has an owner elsewhere, and freeing it through the order part
         // would be wrong.
         EXPECT_EQ(s.order_parts().Find(u"a")->flags() & QueryPart::kOwnsName, 0);
         EXPECT_EQ(s.query_parts().Find(u"b"), nullptr) << "an order part alone cannot be filtered";
         EXPECT_EQ(s.order_parts().Find(u"b")->expression(), u"t.b");
         EXPECT_FALSE(s.order_parts().Find(u"b")->numeric());
       }},
      {"part without name",
       Settings("", std::string("<query-parts><part type=\"n\" query=\"x\"/></query-parts>") + kStep),
       kMsgQueryPartIncomplete, nullptr},
      {"part without type",
       Settings("", std::string("<query-parts><part name=\"a\" query=\"x\"/></query-parts>") + kStep),
       kMsgQueryPartIncomplete, nullptr},
      {"part without expressions",
       Settings("", std::string("<query-parts><part name=\"a\" type=\"n\"/></query-parts>") + kStep),
       kMsgQueryPartIncomplete, nullptr},
      {"part twice",
       Settings("", std::string("<query-parts><part name=\"a\" type=\"n\" query=\"x\"/>"
                                "<part name=\"a\" type=\"n\" query=\"y\"/></query-parts>") +
                        kStep),
       kMsgQueryPartTwice, nullptr},
      {"a step without substeps is skipped and not counted",
       Settings("", std::string("<action-step label=\"empty\"/>") + kStep +
                        "<action-step><substep temp=\"b.xsl\"><input from=\"3-1\"/></substep></action-step>"),
       kMsgInputFromOutside, nullptr},
      {"from 1-1 in a later step counts the kept steps",
       Settings("", std::string("<action-step label=\"empty\"/>") + kStep +
                        "<action-step><substep temp=\"b.xsl\"><input from=\"1-1\"/><input>ignored</input>"
                        "<input from=\"CONTENT\"><a  x=\"1\"><b/></a>t</input></substep></action-step>"),
       0,
       [](const SoapService& s) {
         // Three steps are written and the empty one is dropped, leaving two. This is also why
         // "3-1" fails in the row above: the step that uses it is the second one kept, and there
         // is no third.
         ASSERT_EQ(s.steps().size(), 2U);
         const auto& inputs = s.steps()[1]->substeps()[0]->inputs;
         // Three input elements are written; the one without a from attribute is dropped along
         // with its text.
         ASSERT_EQ(inputs.size(), 2U);
         // Stored from zero, so step 1 of the settings becomes 0. It means the first kept step,
         // the one from kStep, and not the empty step written before it.
         EXPECT_EQ(inputs[0].step, 0U);
         EXPECT_EQ(inputs[1].kind, InputPart::kContent);
         // The two blanks between a and x have become one, so the content is written anew from the
         // parsed nodes and not copied from the file. The text after the element is kept.
         EXPECT_EQ(inputs[1].content, "<a x=\"1\"><b/></a>t");
       }},
      {"from 2-1 in the first substep",
       Settings("", "<action-step><substep temp=\"a.xsl\"><input from=\"2-1\"/></substep></action-step>"),
       kMsgInputFromOutside, nullptr},
      {"from 1-2 in the first substep",
       Settings("", "<action-step><substep temp=\"a.xsl\"><input from=\"1-2\"/></substep></action-step>"),
       kMsgInputFromOutside, nullptr},
      {"from 1-1 in the first substep",
       Settings("", "<action-step><substep temp=\"a.xsl\"><input from=\"1-1\"/></substep></action-step>"), 0, nullptr},
      {"from x", Settings("", "<action-step><substep temp=\"a.xsl\"><input from=\"x\"/></substep></action-step>"),
       kMsgInputFromNoDash, nullptr},
      {"from -1", Settings("", "<action-step><substep temp=\"a.xsl\"><input from=\"-1\"/></substep></action-step>"),
       kMsgInputFromNoDash, nullptr},
      {"from a-1", Settings("", "<action-step><substep temp=\"a.xsl\"><input from=\"a-1\"/></substep></action-step>"),
       kMsgInputFromNotNumber, nullptr},
      {"substep without input",
       Settings("", "<action-step label=\"Lbl\"><substep temp=\"a.xsl\"><input/></substep></action-step>"),
       kMsgSubstepNoInput, nullptr},
      {"no step", Settings("", "<action-step/>"), kMsgServiceNoStep, nullptr},
      {"substep flags",
       Settings(
           "",
           "<action-step><substep temp=\"a.xsl\" send=\"true\" type=\"T\" skip-empty=\"true\" "
           "remove-from-response=\"true\" avoid-response-check=\"true\"><input from=\"0\"/></substep></action-step>"),
       0,
       [](const SoapService& s) {
         const Substep& substep = *s.steps()[0]->substeps()[0];
         // Compared as a whole, so the four attributes set these four bits and nothing else, the
         // status bit included.
         EXPECT_EQ(substep.flags,
                   kSubstepSend | kSubstepSkipEmpty | kSubstepRemoveFromResponse | kSubstepAvoidResponseCheck);
         EXPECT_EQ(substep.response_type, "T");
         EXPECT_TRUE(s.fault_template().empty()) << "no status substep, no own fault template";
       }},
      {"a missing template",
       Settings("", "<action-step><substep temp=\"none.xsl\"><input from=\"0\"/></substep></action-step>"),
       kMsgServiceTemplateNotLoaded, nullptr},
      {"status needs the service's soap-error.xsl",
       Settings("", "<action-step><substep temp=\"a.xsl\" status=\"true\"><input from=\"0\"/></substep></action-step>"),
       kMsgServiceTemplateNotLoaded, nullptr},
      {"not well-formed", "<service>", kMsgSettingsNotParsed, nullptr},
      {"a DTD is refused", "<!DOCTYPE service [<!ENTITY e \"x\">]><service>&e;</service>", kMsgSettingsNotParsed,
       nullptr},
  };
  // Every row gets a fresh world, because files and log lines of an earlier row would otherwise
  // count for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryWorld world;
    const Loaded loaded = Load(world, c.settings, kTemplates);
    EXPECT_EQ(loaded.ok, c.failure == 0) << test_support::Joined(world.log);
    if (c.failure == 0) {
      // Equality with a list of one also shows that a good load gives no other message of this
      // range.
      EXPECT_EQ(loaded.ids, std::vector<uint32_t>{kMsgServiceLoaded});
      if (c.check) c.check(*loaded.service);
    } else {
      // Has to be an ASSERT: with fewer than two ids, size() - 2 would wrap around and index far
      // outside the vector.
      ASSERT_GE(loaded.ids.size(), 2U) << test_support::Joined(world.log);
      // The cause is the last message before the closing one. Messages ahead of it are allowed, so
      // only the end of the list is compared.
      EXPECT_EQ(loaded.ids[loaded.ids.size() - 2], c.failure) << test_support::Joined(world.log);
      EXPECT_EQ(loaded.ids.back(), kMsgServiceLoadFailed);
      EXPECT_EQ(world.log.Texts(kMsgServiceLoadFailed), std::vector<std::string>{"svc"});
    }
    // A reload starts from nothing.
    loaded.service->ClearDefinition();
    EXPECT_EQ(loaded.service->flags(), 0x27);
    EXPECT_TRUE(loaded.service->steps().empty());
    // Clearing drops the folder as well, so a reload has to call SetFolder again before
    // LoadDefinition.
    EXPECT_TRUE(loaded.service->folder().empty());
  }
}

// Which templates a folder must hold depends on its settings: extract-soap.xsl on the accepted
// formats, soap-error.xsl on a substep with status="true". The second row differs from the first
// only in the missing verify-input-for, which brings back SOAP and with it the need for
// extract-soap.xsl.
TEST(ServiceDefinition, InputAndFaultTemplatesOfTheServiceFolder) {
  struct Case {
    const char* name;
    std::string verify;
    bool with_extract;
    bool status;
    bool with_error;
    bool ok;
  } cases[] = {
      {"empty input accepted, no extract-soap.xsl", "verify-input-for=\"empty\"", false, false, false, true},
      {"soap input needs extract-soap.xsl", "", false, false, false, false},
      {"status with the service's soap-error.xsl", "", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryWorld world;
    std::map<std::string, std::string> files = {{"svc/a.xsl", test_support::kPlainStylesheet}};
    if (c.with_extract) files["svc/extract-soap.xsl"] = test_support::kPlainStylesheet;
    if (c.with_error) files["svc/soap-error.xsl"] = test_support::kPlainStylesheet;
    const std::string step = std::string("<action-step><substep temp=\"a.xsl\"") +
                             (c.status ? " status=\"true\"" : "") + "><input from=\"0\"/></substep></action-step>";
    const Loaded loaded = Load(world, Settings(c.verify, step), files);
    EXPECT_EQ(loaded.ok, c.ok) << test_support::Joined(world.log);
    // A refused definition has no templates to compare, so the checks below apply to rows that
    // load.
    if (!c.ok) continue;
    // An absent extract-soap.xsl leaves the path empty, and the empty path is how a service
    // without an input template is told apart.
    EXPECT_EQ(loaded.service->input_template().empty(), !c.with_extract);
    EXPECT_EQ(loaded.service->fault_template().empty(), !c.status);
    if (c.status)
      EXPECT_EQ(NSquemot::ToUtf8(loaded.service->fault_template()), world.SharedFolder() + "svc/soap-error.xsl");
  }
}

// The service folder is svc/inner while params.xml lies in svc, so the rows also show that only
// the first folder segment is used below the configuration folder.
TEST(ServiceDefinition, ParamsOfTheConfigurationFolder) {
  struct Case {
    const char* name;
    const char* params;  // null: no file; "DIR": a folder in its place
    uint32_t failure;
  } cases[] = {
      {"missing file", nullptr, 0},
      {"duplicate key keeps the first", "<p><parameter key=\"k\" value=\"1\"/><parameter key=\"k\" value=\"2\"/></p>",
       0},
      {"does not open", "DIR", kMsgParamsNotOpened},
      {"does not parse", "<p>", kMsgParamsNotParsed},
      {"parameter without key", "<p><parameter value=\"1\"/></p>", kMsgParamsIncomplete},
      {"parameter without value", "<p><parameter key=\"k\"/></p>", kMsgParamsIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryWorld world;
    test_support::TemporaryDirectory config;
    // The configuration folder is given with its closing slash, and it has to be set before Load,
    // which reads params.xml.
    world.instance.soap_config_dir = NSquemot::ToUtf16(config.path() + "/");
    // The folder exists in every row, so in "missing file" nothing but the file is absent, and
    // that is no error.
    std::filesystem::create_directories(config / "svc");
    if (c.params != nullptr && std::string(c.params) == "DIR") {
      // A directory under the file's name exists but cannot be read as a file, which separates
      // "does not open" from "missing". It works without changing permissions.
      std::filesystem::create_directories(config / "svc/params.xml");
    } else if (c.params != nullptr) {
      config.Write("svc/params.xml", c.params);
    }
    // The templates move to svc/inner with the settings, since they are looked up in the full
    // folder and not in its first segment.
    const Loaded loaded = Load(world, Settings(""),
                               {{"svc/inner/a.xsl", test_support::kPlainStylesheet},
                                {"svc/inner/extract-soap.xsl", test_support::kPlainStylesheet}},
                               u"svc/inner");
    EXPECT_EQ(loaded.ok, c.failure == 0) << test_support::Joined(world.log);
    if (c.failure != 0) {
      // The message names the full path, with svc and without inner.
      EXPECT_EQ(world.log.Texts(c.failure), std::vector<std::string>{config.path() + "/svc/params.xml"});
    } else if (c.params != nullptr) {
      // The duplicate row has the values 1 and 2 under k and expects 1. A missing key would make
      // at() throw and so fail the test.
      EXPECT_EQ(loaded.service->template_parameters().at(u"k"), u"1");
    }
  }
}

// The folder text the database gives is a path below the shared transforms
// folder, and its first segment one below the configuration folder.
TEST(ServiceDefinition, FolderTextsThatWouldLeaveTheirFoldersAreRefused) {
  struct Case {
    std::u16string folder;
    // The two messages part the cases: a text whose ".." segments outnumber the names before them
    // climbs above the root, as in svc/../../svc, while an absolute path, a drive letter or a link
    // to another place is outside the base. Backslashes count as separators.
    uint32_t path_message;
  } cases[] = {
      {u"../svc", kMsgPathClimbsAboveRoot},
      {u"svc/../../svc", kMsgPathClimbsAboveRoot},
      {u"svc\\..\\..\\x", kMsgPathClimbsAboveRoot},
      {u"/svc", kMsgPathOutsideBase},
      {u"\\svc", kMsgPathOutsideBase},
      {u"C:/svc", kMsgPathOutsideBase},
      {u"link", kMsgPathOutsideBase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.folder));
    RegistryWorld world;
    test_support::TemporaryDirectory outside;
    // If this file were read through the link, the load would stop with kMsgServiceNoStep, as the
    // "no step" row above shows. The expected ids below therefore tell that it was not opened.
    outside.Write("settings.mxl", Settings("", "<action-step/>"));
    // Load writes nothing in this test, so the shared folder has to be made here before a link can
    // be put into it.
    std::filesystem::create_directories(world.SharedFolder());
    std::filesystem::create_directory_symlink(outside.path(), world.SharedFolder() + "link");
    const Loaded loaded = Load(world, "", {}, c.folder);
    EXPECT_FALSE(loaded.ok);
    // Has to be an ASSERT, since the three lines below index the vector. The path message comes
    // first, then the settings that could not be opened because of it, then the closing failure.
    ASSERT_EQ(loaded.ids.size(), 3U) << test_support::Joined(world.log);
    EXPECT_EQ(loaded.ids[0], c.path_message);
    EXPECT_EQ(loaded.ids[1], kMsgSettingsNotOpened);
    EXPECT_EQ(loaded.ids[2], kMsgServiceLoadFailed);
  }
}

// The settings and templates are complete, so the link under the configuration folder is the one
// thing that can stop this load.
TEST(ServiceDefinition, ParamsFolderMustStayBelowTheConfigurationFolder) {
  RegistryWorld world;
  test_support::TemporaryDirectory config;
  test_support::TemporaryDirectory outside;
  // Well-formed and complete, so the refusal has to come from the path and not from the parser.
  outside.Write("params.xml", "<p><parameter key=\"k\" value=\"secret\"/></p>");
  // The link takes the place of the folder svc itself. Its text has no ".." in it, so only looking
  // at the place it leads to can tell that it is outside.
  std::filesystem::create_directory_symlink(outside.path(), config / "svc");
  world.instance.soap_config_dir = NSquemot::ToUtf16(config.path() + "/");
  const Loaded loaded = Load(world, Settings(""), kTemplates);
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(world.log.Texts(kMsgPathOutsideBase).size(), 1U) << test_support::Joined(world.log);
  EXPECT_EQ(world.log.Texts(kMsgSettingsNotOpened), std::vector<std::string>{"svc"});
}

// Has no members of its own; it gives the RequestContext of the next test an object to point to
// and has to be declared before it.
class DefinitionTestRoles final : public NSquemot::ReadHoldable {};

// Two things are resolved at once: a bracketed role list becomes the folder of one role, and ".."
// segments are worked out and checked against the web root.
TEST(ServiceDefinition, ResolveRolePathTable) {
  const test_support::TemporaryDirectory web;
  const std::string& base = web.path();
  // Three segments below the web root. Up to three ".." stay inside it and a fourth leaves it. The
  // row with the long run needs more ".." than the whole absolute folder has segments, or it would
  // give the other message.
  const std::string folder = base + "/shared/actions/_transforms/";
  DefinitionTestRoles users;
  NSquemot::RequestContext caller(&users);
  // The role set holds 5 and the current role is 7. For [3,5] the caller has 5, so the folder is
  // R0000005; for [9] the caller has no listed role, and the current one gives R0000007.
  caller.current_role = 7;
  caller.role_set.insert(5);
  struct Case {
    const char* relative;
    const char* resolved;  // after the folder; null: refused
    uint32_t message;
  } cases[] = {
      {"/roles/[3,5]/x.xsl", "roles/R0000005/x.xsl", 0},
      {"/roles/R0000005/x.xsl", "roles/R0000005/x.xsl", 0},
      {"/roles/r0000005/x.xsl", "roles/R0000005/x.xsl", 0},
      {"/roles/[9]/x.xsl", "roles/R0000007/x.xsl", 0},
      {"svc/../a.xsl", "a.xsl", 0},
      {"../../x.xsl", "../../x.xsl", 0},  // still below the web root
      {"../../../x.xsl", "../../../x.xsl", 0},
      {"../../../../x.xsl", nullptr, kMsgPathOutsideBase},
      {"../../../../../../../../../../../../../../../../x.xsl", nullptr, kMsgPathClimbsAboveRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    test_support::CapturedLog log;
    // Starts with a text, so a refusal has to empty it and a success has to replace it; a path
    // left untouched would fail either way.
    std::u16string path = u"old";
    const bool ok = ResolveRolePath(NSquemot::ToUtf16(base), NSquemot::ToUtf16(folder), NSquemot::ToUtf16(c.relative),
                                    path, &log, &caller);
    EXPECT_EQ(ok, c.resolved != nullptr) << test_support::Joined(log);
    if (c.resolved != nullptr) {
      const std::string relative = c.resolved;
      // The resolved path no longer holds any "..", so these two rows cannot be built as folder
      // plus relative text and are spelled out from the base.
      const std::string expected = relative == "../../x.xsl"      ? base + "/shared/x.xsl"
                                   : relative == "../../../x.xsl" ? base + "/x.xsl"
                                                                  : folder + relative;
      EXPECT_EQ(NSquemot::ToUtf8(path), expected);
      EXPECT_TRUE(log.lines().empty());
    } else {
      // A refused path comes back empty, so a caller that overlooks the return value does not go
      // on with the old one.
      EXPECT_TRUE(path.empty());
      ASSERT_EQ(log.lines().size(), 1U);
      EXPECT_EQ(log.lines()[0].id, c.message);
    }
  }
  std::u16string path;
  // The log may be null as well when nothing is refused. Without a caller there are no roles to
  // compare, so the brackets stay in the path as plain text.
  EXPECT_TRUE(
      ResolveRolePath(NSquemot::ToUtf16(base), NSquemot::ToUtf16(folder), u"/roles/[9]/x.xsl", path, nullptr, nullptr));
  EXPECT_EQ(NSquemot::ToUtf8(path), folder + "roles/[9]/x.xsl") << "no caller, no role choice";
}

}  // namespace
}  // namespace vantorel

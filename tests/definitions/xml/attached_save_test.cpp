// Acquiring the customer a save request of the canonical invoice attaches:
// which requests acquire it, the three save-result errors, and how the
// found document is taken into the save's key map.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/message_table.h"
#include "support/save_fakes.h"

namespace vantorel::test_support {
namespace {

constexpr const char* kKeyUnreadable =
    R"(<save-result type="error" doc-type="in&amp;v&lt;o&quot;ice" dkey="#1" orig-dkey="7&lt;" )"
    R"(detail="Primarni klic pripojovaneho dokumentu se nepodarilo rozpoznat."/>)";
constexpr const char* kMissing =
    R"(<save-result type="error" doc-type="in&amp;v&lt;o&quot;ice" dkey="#1" orig-dkey="7&lt;" )"
    R"(detail="Pripojovany dokument neexistuje."/>)";
constexpr const char* kLoadFailed =
    R"(<save-result type="error" doc-type="in&amp;v&lt;o&quot;ice" dkey="#1" orig-dkey="7&lt;" )"
    R"(detail="Pri nacitani pripojovaneho dokumentu doslo k chybam.">)"
    R"x(<error number="1000500" detail="Soubor s chybami se nepodarilo nacist: Neznama chyba. (row &lt;42&gt;)"/>)x"
    R"(<error number="1000501" detail="Soubor s chybami se nepodarilo nacist: Neznama chyba."/>)"
    R"(</save-result>)";

struct AttachedCase {
  const char* name;
  const char* customer;  // the customer element of the request
  AcquireAnswer answer;
  int passes;  // the same request prepared this often in one save
  uint8_t result;
  std::string reply;
  std::vector<std::string> calls;
};

class AttachedSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(load_.Load());
    ASSERT_TRUE(load_.context().ValidateDocumentTypes(load_.log()));
    invoice_ = load_.context().FindDocumentType(u"invoice");
    customer_ = load_.context().FindDocumentType(u"customer");
    ASSERT_NE(invoice_, nullptr);
    ASSERT_NE(customer_, nullptr);
    // A language whose table is never loaded: the collected messages fall
    // back to the generic text.
    save_.message_language = NSquemot::RegisterMessageLanguage("attached-save-unloaded");
  }

  CanonicalLoad load_;
  DocumentType* invoice_ = nullptr;
  DocumentType* customer_ = nullptr;
  SaveContext save_{u"in&v<o\"ice", u"#1", u"7<", 0};
};

TEST_F(AttachedSaveTest, EdgeCases) {
  using Outcome = AcquireAnswer::Outcome;
  const AcquireAnswer found_unheld{Outcome::kFound, false, false, {}};
  const std::vector<AttachedCase> cases = {
      {"placeholder key", R"(<customer fdk="#2" change-key="true"/>)", found_unheld, 1, 0, "", {}},
      {"no change-key", R"(<customer fdk="42"/>)", found_unheld, 1, 0, "", {}},
      {"change-key false", R"(<customer fdk="42" change-key="false"/>)", found_unheld, 1, 0, "", {}},
      {"empty key", R"(<customer fdk="" change-key="true"/>)", found_unheld, 1, 0, "", {}},
      {"no key attribute", R"(<customer change-key="true"/>)", found_unheld, 1, 0, "", {}},
      {"change-key in capitals",
       R"(<customer fdk="42" change-key="TRUE"/>)",
       found_unheld,
       1,
       0,
       "",
       {"acquire 42", "enter first"}},
      {"not a number", R"(<customer fdk="4x2" change-key="true"/>)", found_unheld, 1, 2, kKeyUnreadable, {}},
      {"blank before the number", R"(<customer fdk=" 42" change-key="true"/>)", found_unheld, 1, 2, kKeyUnreadable, {}},
      {"above 64 bits",
       R"(<customer fdk="9223372036854775808" change-key="true"/>)",
       found_unheld,
       1,
       2,
       kKeyUnreadable,
       {}},
      {"largest 64-bit key",
       R"(<customer fdk="9223372036854775807" change-key="true"/>)",
       found_unheld,
       1,
       0,
       "",
       {"acquire 9223372036854775807", "enter first"}},
      {"load fails",
       R"(<customer fdk="42" change-key="true"/>)",
       {Outcome::kFailed, false, false, {{1000500, "row <42>"}, {1000501, nullptr}}},
       1,
       2,
       kLoadFailed,
       {"acquire 42"}},
      {"no such document",
       R"(<customer fdk="42" change-key="true"/>)",
       {Outcome::kNone, false, false, {}},
       1,
       2,
       kMissing,
       {"acquire 42"}},
      {"read hold, written by the caller",
       R"(<customer fdk="42" change-key="true"/>)",
       {Outcome::kFound, true, true, {}},
       1,
       0,
       "",
       {"acquire 42"}},
      {"read hold, first entry",
       R"(<customer fdk="42" change-key="true"/>)",
       {Outcome::kFound, true, false, {}},
       1,
       0,
       "",
       {"acquire 42", "enter first", "pin", "release read hold"}},
      {"read hold, second entry",
       R"(<customer fdk="42" change-key="true"/>)",
       {Outcome::kFound, true, false, {}},
       2,
       0,
       "",
       {"acquire 42", "enter first", "pin", "release read hold", "acquire 42", "enter again", "release read hold"}},
      {"no read hold, first entry",
       R"(<customer fdk="42" change-key="true"/>)",
       found_unheld,
       1,
       0,
       "",
       {"acquire 42", "enter first"}},
      {"no read hold, second entry",
       R"(<customer fdk="42" change-key="true"/>)",
       found_unheld,
       2,
       0,
       "",
       {"acquire 42", "enter first", "acquire 42", "enter again", "release"}},
  };
  for (const AttachedCase& c : cases) {
    std::vector<std::string> calls;
    auto cache = std::make_unique<ScriptedDocumentCache>(calls, c.answer);
    ScriptedDocumentCache& scripted = *cache;
    customer_->documents = std::move(cache);
    RecordingKeyMap key_map(calls);
    NSquemot::Buffer reply;
    QDomDocument request;
    ASSERT_TRUE(request.setContent(QString::fromStdString(std::string("<invoice dkey=\"5\">") + c.customer +
                                                          "<items><item skey=\"1\"/></items></invoice>")));
    auto* request_context = reinterpret_cast<RequestContext*>(&request);
    for (int pass = 0; pass < c.passes; ++pass) {
      EXPECT_EQ(invoice_->root_array->PrepareAttachedSave(request.documentElement(), key_map, save_, reply,
                                                          request_context, 0),
                c.result)
          << c.name;
    }
    EXPECT_EQ(Content(reply), c.reply) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    if (!c.calls.empty()) {
      EXPECT_EQ(scripted.last_request, request_context) << c.name;
    }
  }
}

// A role that does not see the attached customer in its current view does
// not acquire it.
TEST_F(AttachedSaveTest, InvisibleAttachedNodeAcquiresNothing) {
  std::vector<std::string> calls;
  customer_->documents =
      std::make_unique<ScriptedDocumentCache>(calls, AcquireAnswer{AcquireAnswer::kFound, false, false, {}});
  RecordingKeyMap key_map(calls);
  NSquemot::Buffer reply;
  QDomDocument request;
  ASSERT_TRUE(request.setContent(QStringLiteral(R"(<invoice><customer fdk="42" change-key="true"/></invoice>)")));
  NodeDefinition& attached = *invoice_->nodes_by_id.at(801);
  attached.rights.Reset(load_.context().role_count());  // no role sees it
  EXPECT_EQ(invoice_->root_array->PrepareAttachedSave(request.documentElement(), key_map, save_, reply, nullptr, 0), 0);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace vantorel::test_support

// An erase of an invoice with 20 item rows, run in a forked child that is
// killed with SIGKILL at each database call in turn: before every routine
// call, before each of the two commits and after each. After every kill the
// databases hold the whole invoice and no protocol, or (only when the kill
// fell between the archive's commit and main's) the archive's values
// erased and main's whole with no protocol, or both erased with the whole
// protocol. No part of a protocol is ever committed, and a repeated erase
// finishes whatever a kill left.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/erase/erase_documents.h"
#include "database/statements/database_call_hook.h"
#include "erase_documents_live.h"
#include "foundation/buffer/buffer.h"
#include "scripted_file_calls.h"

namespace vantorel {
namespace {

constexpr int kItemRows = 20;

// The child's count of the points it passed, and the one it dies at.
long points_passed = 0;
long kill_at_point = 0;

void KillAtTheChosenPoint(DatabaseCallPoint /*point*/) {
  if (++points_passed == kill_at_point) ::raise(SIGKILL);
}

// The instance's side of an erase in a forked child: connections of its
// own as the owner. The count starts once both are open, so that it holds
// the erase's own calls.
class ChildErase final : public EraseServices {
 public:
  ChildErase(AppContext& context, DbConnectParams& params) : context_(context), params_(params) {}
  const DocumentType* FindDocumentType(std::u16string_view name) override { return context_.FindDocumentType(name); }
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) override {
    holder = std::make_unique<ServerDatabase>(params_, kMain, nullptr);
    return holder->IsConnected();
  }
  bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) override {
    holder = std::make_unique<ServerDatabase>(params_, kArchive, nullptr);
    points_passed = 0;
    SetDatabaseCallHook(KillAtTheChosenPoint);
    return holder->IsConnected();
  }
  NSquemot::DigestType ValueDigest() const override { return context_.settings().password_hash; }

 private:
  AppContext& context_;
  DbConnectParams& params_;
};

// What a kill left of one invoice.
enum class Left : uint8_t {
  kWhole,        // both databases as before, no protocol
  kArchiveOnly,  // the archive's values erased, main's whole, no protocol
  kErased,       // both erased, the whole protocol
  kMixed,        // anything else
};

const char* Name(Left left) {
  switch (left) {
    case Left::kWhole:
      return "whole";
    case Left::kArchiveOnly:
      return "archive only";
    case Left::kErased:
      return "erased";
    case Left::kMixed:
      break;
  }
  return "mixed";
}

class EraseDocumentsCrash : public EraseDocumentsLiveBase {
 protected:
  // What the databases hold of `invoice`; `headers` is the count of
  // protocol headers before the erase.
  Left WhatIsLeft(Database& main, Database& archive, const std::string& invoice, long headers) {
    const std::string erased = "SELECT count(*)::integer FROM rt_invoice_items WHERE description = '-' AND tdk = ";
    const long archive_erased = Count(archive, erased + invoice);
    const long main_erased = Count(main, erased + invoice);
    const long new_headers = Count(main, "SELECT count(*)::integer FROM tblerased") - headers;
    const long documents = Count(main, "SELECT count(*)::integer FROM tbleraseddoc WHERE dkey = " + invoice);
    const long rows = Count(main,
                            "SELECT count(*)::integer FROM tblerasedarray a JOIN tbleraseddoc d ON d.id = a.did "
                            "WHERE d.dkey = " +
                                invoice);
    const long fields = Count(main,
                              "SELECT count(*)::integer FROM tblerasedfield f JOIN tblerasedarray a ON a.id = f.aid "
                              "JOIN tbleraseddoc d ON d.id = a.did WHERE d.dkey = " +
                                  invoice);
    const bool no_protocol = new_headers == 0 && documents == 0 && rows == 0 && fields == 0;
    // The whole protocol: one header, the document, its root and item rows,
    // the note and three fields a row.
    const bool whole_protocol =
        new_headers == 1 && documents == 1 && rows == kItemRows + 1 && fields == 3 * kItemRows + 1;
    if (archive_erased == 0 && main_erased == 0 && no_protocol) return Left::kWhole;
    if (archive_erased == kItemRows && main_erased == 0 && no_protocol) return Left::kArchiveOnly;
    if (archive_erased == kItemRows && main_erased == kItemRows && whole_protocol) return Left::kErased;
    return Left::kMixed;
  }
};

TEST_F(EraseDocumentsCrash, AKillAtAnyCallLeavesAWholeStateOrOneARepeatFinishes) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    const std::string customer = SaveCustomer(context, "k", "l");
    std::string invoice;
    std::vector<Left> outcomes;
    bool finished = false;
    for (long point = 1; point < 400 && !finished; ++point) {
      SCOPED_TRACE("killed at point " + std::to_string(point));
      // A whole invoice serves the next kill as it is; another is saved
      // after an erase.
      if (invoice.empty()) invoice = SaveInvoice(context, customer, kItemRows);
      ASSERT_FALSE(invoice.empty());
      const std::string request = "<erase-document><item type='invoice' pdk='" + invoice + "'/></erase-document>";
      const long headers = Count(*main, "SELECT count(*)::integer FROM tblerased");
      kill_at_point = point;
      const test_support::ChildEnd end = test_support::RunInChild([&] {
        QDomDocument document;
        if (!document.setContent(QString::fromStdString(request))) return false;
        ChildErase services(context, admin_params_);
        test_support::CapturedLog log;
        NSquemot::Buffer reply;
        return EraseDocuments(document.documentElement(), reply, log, nullptr, nullptr, 0, services);
      });
      ASSERT_NE(end, test_support::ChildEnd::kFailed);
      finished = end == test_support::ChildEnd::kFinished;
      const Left left = WhatIsLeft(*main, *archive, invoice, headers);
      if (finished) {
        EXPECT_EQ(Name(left), Name(Left::kErased));
        break;
      }
      outcomes.push_back(left);
      EXPECT_NE(Name(left), Name(Left::kMixed));
      if (left == Left::kArchiveOnly) {
        std::string reply;
        EXPECT_TRUE(RunDocumentRequest(context, 1, true, request, reply)) << reply;
        EXPECT_EQ(Name(WhatIsLeft(*main, *archive, invoice, headers)), Name(Left::kErased));
      }
      if (left != Left::kWhole) invoice.clear();
    }
    ASSERT_TRUE(finished);
    // A point at least for each protocol entry of a row and its fields and
    // for the commits: the count reached every call.
    EXPECT_GE(outcomes.size(), static_cast<std::size_t>(4 * kItemRows + 4));
    RecordProperty("kill_points", static_cast<int>(outcomes.size()));
    // Every kill before the archive's commit leaves the invoice whole; the
    // two points between the commits (after the archive's, before main's)
    // leave the archive alone erased; the one after main's commit, all.
    std::vector<Left> expected(outcomes.size() - 3, Left::kWhole);
    expected.insert(expected.end(), {Left::kArchiveOnly, Left::kArchiveOnly, Left::kErased});
    std::vector<std::string> names;
    std::vector<std::string> expected_names;
    names.reserve(outcomes.size());
    expected_names.reserve(expected.size());
    for (const Left left : outcomes) names.emplace_back(Name(left));
    for (const Left left : expected) expected_names.emplace_back(Name(left));
    EXPECT_EQ(names, expected_names);
  })) << Lines(world.log.captured);
}

}  // namespace
}  // namespace vantorel

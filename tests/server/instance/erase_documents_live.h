#pragma once
// The fixture of the erase tests on a prepared instance whose definitions
// erase and remove in every way (erase_definitions.h): documents saved
// through the context, and counts read back with the owner's connections.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "erase_definitions.h"
#include "instance_preparation_live.h"

namespace vantorel {

class EraseDocumentsLiveBase : public InstancePreparationLive {
 protected:
  void SetUp() override {
    InstancePreparationLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    definitions_dir_ = test_support::WriteEraseDefinitions(definitions_);
  }

  static std::u16string Wide(const std::string& text) { return NSquemot::ToUtf16(text); }

  // The key of the document the save-document `request` made, or "".
  static std::string SaveOne(AppContext& context, const std::string& request) {
    std::string reply;
    EXPECT_TRUE(RunDocumentRequest(context, 1, true, "<save-document>" + request + "</save-document>", reply)) << reply;
    std::smatch match;
    if (!std::regex_search(reply, match, std::regex("<save-result type=\"ok\"[^>]* dkey=\"([0-9]+)\""))) {
      ADD_FAILURE() << reply;
      return {};
    }
    return match[1];
  }

  static std::string SaveCustomer(AppContext& context, const std::string& name, const std::string& label) {
    return SaveOne(context, "<customer dkey='#c'><name changed='true'>" + name + "</name><company_no changed='true'>" +
                                name + "</company_no><label changed='true'>" + label +
                                "</label><email changed='true'>" + name + "@example.org</email></customer>");
  }

  // An invoice of `customer` with `items` rows.
  static std::string SaveInvoice(AppContext& context, const std::string& customer, int items) {
    std::string rows;
    for (int i = 0; i < items; ++i) {
      rows += "<item skey='#r" + std::to_string(i) + "'><description changed='true'>row " + std::to_string(i) +
              "</description><quantity changed='true'>2</quantity><unit_price changed='true'>" +
              std::to_string(10 + i) + ".50</unit_price></item>";
    }
    return SaveOne(context,
                   "<invoice dkey='#i'><issue_date changed='true'>2026-03-01</issue_date>"
                   "<due_date changed='true'>2026-03-15</due_date><customer fdk='" +
                       customer + "' change-key='true'/><items>" + rows + "</items></invoice>");
  }

  long Count(Database& database, const std::string& sql) { return QueryInt(database, Wide(sql)); }

  static void Execute(Database& database, const std::string& sql) {
    test_support::CapturedLog log;
    ASSERT_TRUE(database.ExecDirect(&log, Wide(sql).c_str())) << sql << "\n" << Lines(log);
    ASSERT_TRUE(database.ResetStatement(nullptr, false));
  }

  test_support::TemporaryDirectory definitions_;
};

}  // namespace vantorel

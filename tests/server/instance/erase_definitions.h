#pragma once
// A copy of the canonical definitions in which documents can be erased and
// removed in every way: the customers are removable after a check of the
// actual database (actcheck) without the trash, their email is erased
// without a trace (pure) and their label by hash; the invoices erase their note
// by hash, their items the description and the price and the quantity purely; the shared
// items are removable without a check ("true"). The invoices stay
// histcheck and trash-only, the users not removable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "temporary_directory.h"

namespace vantorel::test_support {

// Copies the canonical folder into `directory` and changes the master,
// then makes `more_changes` (each text replaced once, in order); answers the
// folder's path with its trailing slash.
inline std::string WriteEraseDefinitions(const TemporaryDirectory& directory,
                                         const std::vector<std::pair<std::string, std::string>>& more_changes = {}) {
  namespace fs = std::filesystem;
  const fs::path source = VANTOREL_SOURCE_DIR "/data/definitions";
  fs::copy(source, directory.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const fs::path master = fs::path(directory.path()) / "R0000001/history.dad";
  std::ifstream in(master);
  std::stringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"<document name=\"x_item_shared\" short=\"ishd\">",
       "<document name=\"x_item_shared\" short=\"ishd\" removable=\"true\" trash-only=\"false\">"},
      {"<document name=\"customer\" short=\"cust\">",
       "<document name=\"customer\" short=\"cust\" removable=\"actcheck\" trash-only=\"false\">"},
      {"name=\"xc_lbl\" x-source=\"/label\" d-type=\"varc(50)\" nullable=\"true\"",
       "name=\"xc_lbl\" x-source=\"/label\" d-type=\"varc(50)\" nullable=\"true\" erase=\"hash\""},
      {"d-type=\"varc(200)\" required=\"true\"/>\n  <field xds-id=\"841\"",
       "d-type=\"varc(200)\" required=\"true\" erase=\"hash\" erase-value=\"-\"/>\n  <field xds-id=\"841\""},
      {"name=\"note\" x-source=\"/note\" d-type=\"text\" nullable=\"true\"",
       "name=\"note\" x-source=\"/note\" d-type=\"text\" nullable=\"true\" erase=\"hash\""},
      {"d-type=\"numb(10,3)\" default=\"1\"", "d-type=\"numb(10,3)\" default=\"1\" erase=\"pure\" erase-value=\"0\""},
      {"name=\"unit_price\" x-source=\"/items/item/unit_price\" d-type=\"numb(12,2)\"",
       "name=\"unit_price\" x-source=\"/items/item/unit_price\" d-type=\"numb(12,2)\" erase=\"hash\" "
       "erase-value=\"0\""},
  };
  for (const auto* list : {&changes, &more_changes}) {
    for (const auto& [from, to] : *list) {
      const std::size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
  }
  std::ofstream(master, std::ios::trunc) << text;
  return directory.path() + "/";
}

}  // namespace vantorel::test_support

#pragma once
// The rows of tblmimes as the database holds them, for the live tests of the
// MIME table and the action that changes it.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstddef>
#include <map>
#include <string>

#include "database/database.h"
#include "foundation/text/utf.h"

namespace vantorel {

// Extension to type, read with one statement and the statement reset after.
inline std::map<std::string, std::string> StoredMimes(Database& db, GeneralLog* log) {
  std::map<std::string, std::string> pairs;
  EXPECT_TRUE(db.ExecDirect(log, u"SELECT ext || ':' || ct FROM tblmimes"));
  char16_t row[600] = {};
  SQLLEN indicator = 0;
  EXPECT_TRUE(db.BindCol(log, 1, SQL_C_WCHAR, row, sizeof row, &indicator));
  while (db.Fetch(log)) {
    const std::string text = NSquemot::ToUtf8(row);
    const std::size_t colon = text.find(':');
    pairs.emplace(text.substr(0, colon), text.substr(colon + 1));
  }
  EXPECT_TRUE(db.ResetStatement(log, false));
  return pairs;
}

}  // namespace vantorel

#pragma once
// The profile procedure as the scripted SQL Server answers it, for the
// mail-synchronisation service's tests that run without a cluster.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_odbc_driver.h"
#include "foundation/text/utf.h"

namespace vantorel::test_support {

// One live profile: its key and the key of its service user.
struct ScriptedProfile {
  std::int64_t key = 0;
  std::int64_t service_user = 0;
};

// The given profiles, each with an IMAP server and no folder rows.
inline FakeResponse ScriptedProfiles(const std::vector<ScriptedProfile>& profiles) {
  constexpr int kProfileColumns = 31;
  constexpr std::size_t kServiceUserColumn = 18;
  constexpr std::size_t kImapServerColumn = 11;
  std::vector<std::vector<std::optional<std::u16string>>> rows;
  for (const ScriptedProfile& profile : profiles) {
    std::vector<std::optional<std::u16string>> row(kProfileColumns);
    row[0] = NSquemot::ToUtf16(std::to_string(profile.key));
    row[kImapServerColumn] = u"imap.example.test";
    if (profile.service_user != 0) row[kServiceUserColumn] = NSquemot::ToUtf16(std::to_string(profile.service_user));
    rows.push_back(std::move(row));
  }
  const std::u16string counted = NSquemot::ToUtf16(std::to_string(profiles.size()));
  return FakeResponse{
      .sets = {FakeResultSet{1, {{counted}}}, FakeResultSet{kProfileColumns, rows}, FakeResultSet{1, {{u"0"}}}}};
}

// `count` profiles with keys 1 to `count` and no service user.
inline FakeResponse ScriptedProfiles(int count) {
  std::vector<ScriptedProfile> profiles;
  for (int key = 1; key <= count; ++key) profiles.push_back({key, 0});
  return ScriptedProfiles(profiles);
}

}  // namespace vantorel::test_support

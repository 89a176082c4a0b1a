/*
 * Keeps login tokens in a map and notes finds, revocations and issues as text lines that a test
 * can compare. Issuing adds no record, so a test fills the map itself before a find can succeed.
 * Each method holds the one mutex for its whole run; a test that touches the public fields while
 * other threads call must lock it too.
 */
#pragma once
// Login tokens by their text, each with the record a find copies out. Finds
// note "token@now" as the stamp they would set.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "users/login_token_seams.h"

namespace vantorel::test_support {

class FakeLoginTokens final : public LoginTokenSeams {
 public:
  bool FindLoginToken(std::string_view token, int64_t now, LoginTokenUse& use) override {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = records.find(std::string(token));
    if (found == records.end()) return false;
    use = found->second;
    // Reached on a hit only: token "abc" found at 5 notes "abc@5", an unknown token notes nothing.
    stamps.push_back(std::string(token) + "@" + std::to_string(now));
    return true;
  }
  std::size_t RemoveUserLoginTokens(uint64_t user_key, std::string_view keep) override {
    const std::lock_guard<std::mutex> lock(mutex);
    // With tokens a and b of user 7 and keep "a", b goes and the answer is 1.
    return std::erase_if(
        records, [&](const auto& record) { return record.second.user_key == user_key && record.first != keep; });
  }
  std::size_t RemoveAllLoginTokens() override {
    const std::lock_guard<std::mutex> lock(mutex);
    const std::size_t removed = records.size();
    records.clear();
    return removed;
  }
  bool RevokeLoginToken(std::string_view token, bool drop_oauth_tokens) override {
    const std::lock_guard<std::mutex> lock(mutex);
    // Noted before the erase, so revoking an unknown token leaves a line too, though the answer is
    // false.
    revoked.push_back(std::string(token) + (drop_oauth_tokens ? " with its outside tokens" : ""));
    return records.erase(std::string(token)) != 0;
  }
  void IssueLoginToken(uint8_t kind, const NSquemot::RequestContext& /*identity*/, uint64_t user_key,
                       SessionRequest* /*request*/, bool /*single*/) override {
    const std::lock_guard<std::mutex> lock(mutex);
    issued.push_back(std::to_string(user_key) + " kind " + std::to_string(kind));
  }

  std::mutex mutex;
  std::map<std::string, LoginTokenUse> records;
  std::vector<std::string> stamps;
  std::vector<std::string> revoked;
  std::vector<std::string> issued;
};

}  // namespace vantorel::test_support

#pragma once
// A caller's HTTP request for the dispatcher's tests: no cookies, headers or
// proofs, no flags, a client that stays and no LIVE switch. A test derives
// from it and overrides what its case reads.
#include <cstdint>
#include <span>
#include <string_view>

#include "actions/action_frame.h"
#include "foundation/identity/request_context.h"

namespace vantorel::test_support {

class QuietActionHttpRequest : public ActionHttpRequest {
 public:
  std::string_view RequestCookie(std::string_view /*name*/) const override { return {}; }
  void SetAuthMethodCookie(uint8_t /*kind*/, bool /*single*/) override {}
  bool ReadSessionCookie(NSquemot::RequestContext& /*context*/) override { return false; }
  bool HasResponseCookie(std::string_view /*name*/) const override { return false; }
  void AddResponseCookie(std::string_view /*name*/, std::string_view /*value*/,
                         std::string_view /*attributes*/) override {}
  std::string_view Header(std::string_view /*name*/) const override { return {}; }
  std::string_view RequestText() const override { return {}; }
  bool HasLoginElement() const override { return false; }
  std::span<const uint8_t> Proof() const override { return {}; }
  std::span<const uint8_t> RequestDigest() const override { return {}; }
  uint8_t Flags() const override { return 0; }
  void SetFlags(uint8_t /*bits*/) override {}
  bool ClientGone() const override { return false; }
  void SetLiveSwitch() override {}
  bool LiveSwitch() const override { return false; }
};

}  // namespace vantorel::test_support

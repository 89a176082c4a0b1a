#pragma once
// What the user manager issues to OAuth clients: the tokens it handed out and
// the grants waiting for their code to be redeemed. The OAuth server of the
// user subsystem fills them in.
namespace vantorel {

class IssuedOAuthToken {
 public:
  IssuedOAuthToken() = default;
  IssuedOAuthToken(const IssuedOAuthToken&) = delete;
  IssuedOAuthToken& operator=(const IssuedOAuthToken&) = delete;
  virtual ~IssuedOAuthToken() = default;
};

class PendingOAuthGrant {
 public:
  PendingOAuthGrant() = default;
  PendingOAuthGrant(const PendingOAuthGrant&) = delete;
  PendingOAuthGrant& operator=(const PendingOAuthGrant&) = delete;
  virtual ~PendingOAuthGrant() = default;
};

}  // namespace vantorel

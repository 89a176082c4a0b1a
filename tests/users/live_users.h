#pragma once
// The users schema on the live server for the user manager's tests: the
// users table of a model, the system tables and every system procedure as
// the generators write them, and a context of fakes around the manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log.h"
#include "system_procedure_live_fixture.h"
#include "user_fakes.h"
#include "users/user_manager.h"

namespace vantorel::test_support {

// The schema of the users the manager loads. Its single entry point,
// Install, is what a test calls; it builds the users table, the system
// tables and every system procedure of the model.
class LiveUsers : public LiveSystemProcedures {
 protected:
  void Install(bool add_role) {
    Build(UsersShape::kDocuments, add_role);
    if (HasFatalFailure()) return;
    context_.add_roles = add_role;
    context_.role_count = 6;
    context_.digest_size = 4;
    // The model's columns: login 64, secret 128, the other texts 256.
    context_.lengths.fill(256);
    context_.lengths[static_cast<std::size_t>(UserText::kLoginName)] = 64;
    context_.lengths[static_cast<std::size_t>(UserText::kPasswordText)] = 128;
    context_.web = &web_;
    context_.mail = &mail_;
    context_.log = &log_;
    context_.main = &db_;
  }

  void Sql(const std::u16string& text) { Run(db_, text.c_str()); }

  std::vector<std::string> LogTexts(uint32_t id) const { return log_.Texts(id); }

  FakeUserContext context_;
  FakeWebServer web_;
  FakeMailSync mail_;
};

}  // namespace vantorel::test_support

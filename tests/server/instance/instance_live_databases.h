#pragma once
// A live instance test's own main and archive databases and login on the
// test cluster, named after the test so that tests running at the same time
// never meet, with the logon and store routines installed; dropped again
// when the test ends.
#include <functional>
#include <memory>
#include <string>

#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "live_connection.h"
#include "logon_twins.h"
#include "store_twins.h"

namespace vantorel::test_support {

class InstanceLiveDatabases : public LiveConnection {
 protected:
  // Makes "<stem>_<tag>" and its archive with their login; `fill` runs on
  // an owner connection of each (the main database first).
  void PrepareDatabases(const std::u16string& stem, int tag,
                        const std::function<void(Database& owner, bool main)>& fill = {}) {
    main_ = stem + u"_" + NSquemot::ToUtf16(std::to_string(tag));
    archive_ = main_ + u"_archive";
    login_ = main_ + u"_login";
    admin_ = std::make_unique<Database>(params_, nullptr);
    ASSERT_TRUE(admin_->IsConnected());
    DropAll();
    Run(*admin_, (u"CREATE ROLE " + login_ + u" LOGIN CREATEDB PASSWORD 'Instance-1'").c_str());
    for (const std::u16string& name : {main_, archive_}) {
      Run(*admin_, (u"CREATE DATABASE " + name).c_str());
      Database owner(params_, name.c_str());
      ASSERT_TRUE(owner.IsConnected());
      ASSERT_TRUE(InstallLogonTwins(owner, &log_, login_));
      ASSERT_TRUE(InstallStoreTwins(owner, &log_, login_));
      if (fill) fill(owner, name == main_);
    }
  }

  // Writes instance "Alpha"'s settings naming these databases and login,
  // the canonical definitions, no schema check, and `more` settings lines.
  void WriteAlphaConfig(const std::string& more = "") {
    world_.WriteConfig(
        "Alpha",
        "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + cluster_->dsn +
            "\ndbase = " + NSquemot::ToUtf8(main_) + "\narchivedbase = " + NSquemot::ToUtf8(archive_) +
            "\ndb_userid = " + NSquemot::ToUtf8(login_) +
            "\ndb_password = Instance-1\ndaddir = " VANTOREL_SOURCE_DIR "/data/definitions/\ndbcheck = false\n" + more);
  }

  void TearDown() override {
    if (admin_) DropAll();
  }

  void DropAll() {
    for (const std::u16string& name : {main_, archive_}) {
      (void)admin_->ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + name + u" WITH (FORCE)").c_str());
    }
    (void)admin_->ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + login_).c_str());
  }

  std::u16string main_;
  std::u16string archive_;
  std::u16string login_;
  InstanceWorld world_{{"Alpha"}};
  std::unique_ptr<Database> admin_;
};

}  // namespace vantorel::test_support

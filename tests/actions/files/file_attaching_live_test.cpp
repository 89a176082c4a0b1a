// AttachFile against the store procedures on the private PostgreSQL cluster:
// the stored bytes, both records (size and CRC-64 computed here bit by bit),
// the store path's extension, batches committed or abandoned, and the upload
// folder left clean.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/files/file_attaching.h"
#include "bitwise_crc64.h"
#include "captured_log.h"
#include "database/statements/transaction_scope.h"
#include "filestores/store_manager.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "read_file.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::BitwiseCrc64;
using test_support::ReadFile;
using test_support::TemporaryDirectory;

std::string AttachReplyText(NSquemot::Buffer& reply) {
  std::string out;
  reply.MoveToStdString(out);
  return out;
}

class LiveFileAttaching : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(folders_ / "store");
    std::filesystem::create_directories(folders_ / "uploads");
    Run(db_,
        (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'S0', '" +
         NSquemot::ToUtf16(folders_ / "store") + u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, (-9223372036854775807 - 1), 0)")
            .c_str());
    std::string path = "files/";
    ASSERT_TRUE(stores_.LoadStores(db_, path, &log_)) << Joined(log_);
    room_.stores = &stores_;
    room_.upload_root = folders_ / "uploads";
    caller_.rules.known = true;
    caller_.key = 7;
    caller_.display_name = u"Anna";
  }

  FileAttachCall Call(std::u16string_view name, std::u16string_view text, int32_t code_page = 65001) {
    FileAttachCall call;
    call.name = name;
    call.content.text = text;
    call.code_page = code_page;
    call.caller = caller_;
    return call;
  }

  std::string Attach(const FileAttachCall& call) {
    NSquemot::Buffer reply;
    EXPECT_TRUE(AttachFile(room_, messages_, reply, db_, call)) << Joined(messages_) << Joined(log_);
    return AttachReplyText(reply);
  }

  // Checks the stored file of `store_path` ("files/" and the stored name):
  // its bytes, its size and CRC-64 record and the caller's file record.
  void ExpectStored(const std::u16string& store_path, const std::string& bytes, const char* file_name) {
    ASSERT_TRUE(store_path.starts_with(u"files/"));
    const std::u16string stored = store_path.substr(6);
    EXPECT_EQ(ReadFile(folders_ / ("store/" + NSquemot::ToUtf8(stored))), bytes);
    ASSERT_TRUE(db_.ExecDirect(
        nullptr, (u"SELECT size::text, crc::text FROM tblfilestat WHERE name = '" + stored + u"'").c_str()));
    const test_support::RowSet stat = test_support::ReadRows(db_);
    ASSERT_EQ(stat.size(), 1U) << NSquemot::ToUtf8(stored);
    EXPECT_EQ(stat[0][0], std::to_string(bytes.size()));
    EXPECT_EQ(stat[0][1], std::to_string(BitwiseCrc64(bytes)));
    ASSERT_TRUE(db_.ResetStatement(&log_, false));
    ASSERT_TRUE(db_.ExecDirect(
        nullptr, (u"SELECT uid::text, filename, sys::int::text FROM tblfiles WHERE name = '" + stored + u"'").c_str()));
    const test_support::RowSet files = test_support::ReadRows(db_);
    ASSERT_TRUE(db_.ResetStatement(&log_, false));
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0],
              (test_support::Row{"7", file_name != nullptr ? test_support::Value(file_name) : std::nullopt, "0"}));
  }

  long Count(const char16_t* table) {
    return test_support::LiveConnection::QueryInt(db_,
                                                  (std::u16string(u"SELECT count(*)::integer FROM ") + table).c_str());
  }

  void ExpectUploadsEmpty() { EXPECT_TRUE(std::filesystem::is_empty(folders_ / "uploads")); }

  TemporaryDirectory folders_;
  NumberedStoreManager stores_{u"files/", &log_};
  FileAttachRoom room_;
  FileSaveCaller caller_;
  test_support::CapturedLog messages_;
};

TEST_F(LiveFileAttaching, AnAttachedFileIsStoredWithBothRecords) {
  const struct {
    const char16_t* name;
    const char16_t* text;
    int32_t code_page;
    const char16_t* zip_entry;
    bool external;
    const char* extension;
    const char* file_name;
    std::string bytes;  // empty for an archive, read back separately
  } kCases[] = {
      {u"docs\\zpr\u00e1va.txt", u"P\u0159\u00edli\u0161", 1250, nullptr, false, ".txt", "zpr\u00e1va.txt",
       "P\xF8\xEDli\x9A"},
      {u"a/b.c/noext", u"x", 65001, nullptr, true, "", "noext", "x"},
      // An empty text is an empty file.
      {u"empty.txt", u"", 1250, nullptr, false, ".txt", "empty.txt", ""},
      {u"", u"obsah", 65001, u"\u010dten\u00ed.txt", false, ".zip", nullptr, ""},
      {u"balik.zip", u"obsah", 65001, u"a.txt", true, ".zip", "balik.zip", ""},
  };
  for (const auto& c : kCases) {
    FileAttachCall call = Call(c.name, c.text, c.code_page);
    bool result = true;
    if (c.external) call.result = &result;
    if (c.zip_entry != nullptr) call.zip_entry = c.zip_entry;
    const std::string reply = Attach(call);
    const std::string head = c.external ? "<attached name=\"" : "<save-file type=\"ok\" name=\"";
    ASSERT_TRUE(reply.starts_with(head)) << reply;
    const std::size_t path_at = reply.find("\" path=\"");
    ASSERT_NE(path_at, std::string::npos);
    const std::string name = reply.substr(head.size(), path_at - head.size());
    const std::string path = reply.substr(path_at + 8, reply.size() - path_at - 9);
    EXPECT_EQ(reply.back(), '"');
    EXPECT_TRUE(path.ends_with("/" + name)) << reply;
    EXPECT_TRUE(std::string_view(c.extension).empty() ? name.find('.') == std::string::npos
                                                      : name.ends_with(c.extension))
        << reply;
    EXPECT_TRUE(result);
    std::string bytes = c.bytes;
    if (c.zip_entry != nullptr) bytes = ReadFile(folders_ / ("store/" + path.substr(6)));
    ExpectStored(NSquemot::ToUtf16(path), bytes, c.file_name);
  }
  ExpectUploadsEmpty();
}

TEST_F(LiveFileAttaching, ABatchIsRegisteredByItsCommitOrNotAtAll) {
  for (const bool commit : {false, true}) {
    {
      FileAttachments batch(room_);
      for (const char16_t* name : {u"one.txt", u"two.pdf"}) {
        FileAttachCall call = Call(name, u"batch");
        call.batch = &batch;
        EXPECT_EQ(Attach(call), "");
      }
      for (int i = 0; i < 2; ++i) {
        FileAttachCall call = Call(u"pack.zip", i == 0 ? u"first" : u"second");
        call.zip_entry = i == 0 ? u"1.txt" : u"2.txt";
        call.batch = &batch;
        call.last_file = i == 1;
        EXPECT_EQ(Attach(call), "");
      }
      ASSERT_EQ(batch.stored_paths().size(), 3U);
      ASSERT_EQ(batch.records().size(), 3U);
      EXPECT_EQ(batch.records()[2].directory, batch.stored_paths()[2]);
      if (commit) {
        TransactionScope scope(db_, &log_, true);
        ASSERT_TRUE(batch.Commit(db_, scope, &log_)) << Joined(log_);
        ExpectStored(batch.stored_paths()[0], "batch", "one.txt");
        ExpectStored(batch.stored_paths()[1], "batch", "two.pdf");
        EXPECT_TRUE(batch.stored_paths()[2].ends_with(u".zip"));
      }
    }
    EXPECT_EQ(Count(u"tblfilestat"), commit ? 3 : 0);
    EXPECT_EQ(Count(u"tblfiles"), commit ? 3 : 0);
    ExpectUploadsEmpty();
  }
}

TEST_F(LiveFileAttaching, RefusalsAttachNothing) {
  const struct {
    int32_t code_page;
    const char16_t* zip_entry;
    const char* reply;
  } kCases[] = {
      {4242, nullptr,
       "<save-file type=\"error\" name=\"b.txt\" path=\"a\" descr=\"Prevod do kodove stranky se nezdaril\""},
      {65001, u"../x.txt", "<save-file type=\"error\" descr=\"Nepovolena cesta k souboru\""},
  };
  for (const auto& c : kCases) {
    FileAttachCall call = Call(u"a\\b.txt", u"x", c.code_page);
    if (c.zip_entry != nullptr) call.zip_entry = c.zip_entry;
    NSquemot::Buffer reply;
    EXPECT_TRUE(AttachFile(room_, messages_, reply, db_, call));
    EXPECT_EQ(AttachReplyText(reply), c.reply);
  }
  EXPECT_EQ(Count(u"tblfilestat"), 0);
  EXPECT_EQ(Count(u"tblfiles"), 0);
  ExpectUploadsEmpty();
}

}  // namespace
}  // namespace vantorel

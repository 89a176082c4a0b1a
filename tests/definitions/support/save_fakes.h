#pragma once
// Recording stand-ins for what a save request hands the definitions: the save
// transaction with the instance that registers attached files, and the
// document cache with its documents and the save's key map. Each records
// the calls it gets as short texts, in order.
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "definitions/attached_document_save.h"
#include "definitions/attached_file_registration.h"
#include "definitions/type_document_cache.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"

namespace vantorel::test_support {

// The transaction and the instance in one: a registration enters the pair,
// as the instance's routine does, and is recorded as "source|link".
class RecordingFileRegistrar : public SaveTransaction, public AttachedFileRegistrar {
 public:
  // Filed as the instance files a link record: the source attribute is its
  // link, the element's text its field.
  bool IsAttachedFileRegistered(const QString& link, const QString& field) const override {
    return pairs_.contains({link, field});
  }
  void RegisterAttachedFile(const QString& source, const QString& link, const AttachedFileRequest& request) override {
    pairs_.insert({source, link});
    registered.push_back(source.toStdString() + "|" + link.toStdString());
    requests.push_back(&request);
  }

  std::vector<std::string> registered;
  std::vector<const AttachedFileRequest*> requests;

 private:
  std::set<std::pair<QString, QString>> pairs_;
};

// One document of the fake cache; its calls go to the shared record.
class RecordedDocument : public CachedDocument {
 public:
  RecordedDocument(std::vector<std::string>& calls, bool write_locked_by_me)
      : calls_(calls), write_locked_by_me_(write_locked_by_me) {}

  void AddRef() override { calls_.emplace_back("pin"); }
  void Release() override { calls_.emplace_back("release"); }
  void ReleaseReadLockTree() override { calls_.emplace_back("release read hold"); }
  bool IsWriteLockedByMe() const override { return write_locked_by_me_; }

 private:
  std::vector<std::string>& calls_;
  bool write_locked_by_me_;
};

// What the fake cache answers to Acquire.
struct AcquireAnswer {
  enum Outcome { kFailed, kNone, kFound } outcome = kNone;
  bool read_hold = false;
  bool write_locked_by_me = false;
  // Logged into the collector before a failure answers.
  std::vector<std::pair<uint32_t, const char*>> messages;
};

class ScriptedDocumentCache : public TypeDocumentCache {
 public:
  ScriptedDocumentCache(std::vector<std::string>& calls, AcquireAnswer answer)
      : calls_(calls), answer_(std::move(answer)), document_(calls, answer_.write_locked_by_me) {}

  void ReleaseContent() override {}
  bool Acquire(RequestContext* request, int64_t key, CachedDocument*& document, NSquemot::GeneralLog& log,
               bool& read_hold) override {
    calls_.push_back("acquire " + std::to_string(key));
    last_request = request;
    for (const auto& [id, text] : answer_.messages) log.LogText(id, text);
    document = answer_.outcome == AcquireAnswer::kFound ? &document_ : nullptr;
    read_hold = answer_.outcome == AcquireAnswer::kFound && answer_.read_hold;
    return answer_.outcome != AcquireAnswer::kFailed;
  }
  uint64_t Purge(int64_t /*cut_off*/, bool& /*stopped_early*/, bool /*force*/) override { return 0; }
  uint64_t Clear() override { return 0; }

  RequestContext* last_request = nullptr;

 private:
  std::vector<std::string>& calls_;
  AcquireAnswer answer_;
  RecordedDocument document_;
};

// A key map that knows the documents entered so far; `entered` pretends
// earlier entries.
class RecordingKeyMap : public SaveKeyMap {
 public:
  explicit RecordingKeyMap(std::vector<std::string>& calls) : calls_(calls) {}

  bool Add(CachedDocument& document, NSquemot::Buffer& /*reply*/) override {
    const bool first = entered.insert(&document).second;
    calls_.push_back(first ? "enter first" : "enter again");
    return first;
  }

  std::set<const CachedDocument*> entered;

 private:
  std::vector<std::string>& calls_;
};

inline std::string Content(NSquemot::Buffer& buffer) {
  std::string out;
  buffer.MoveToStdString(out);
  return out;
}

}  // namespace vantorel::test_support

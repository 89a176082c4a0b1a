#pragma once
// An application context over default settings with a recording log, a
// counting host, and types built by hand whose document caches answer what
// the test scripts.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "foundation/cache/cache_entry.h"
#include "foundation/cache/query_result_entry.h"
#include "foundation/log/general_log.h"
#include "server/app_context/app_context.h"
#include "server_core/settings/server_settings.h"

namespace vantorel::test_support {

// Every logged message as "log <id>", also among `events` when given.
class NotingLog : public NSquemot::GeneralLog {
 public:
  explicit NotingLog(std::vector<std::string>* events = nullptr) : events_(events) {}
  uint32_t LogText(uint32_t id, const char* text) override {
    ids.push_back(id);
    texts.emplace_back(text != nullptr ? text : "");
    if (events_ != nullptr) events_->push_back("log " + std::to_string(id));
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return ids.size(); }

  std::vector<uint32_t> ids;
  std::vector<std::string> texts;

 private:
  std::vector<std::string>* events_;
};

class CountingHost : public AppContextHost {
 public:
  void AddTrimmedBytes(uint64_t bytes) override { trimmed.fetch_add(bytes); }
  std::u16string_view WebRoot() const override { return {}; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
  std::atomic<uint64_t> trimmed{0};
};

// A document cache whose purges answer `purge_bytes` and give way (unless
// forced) for the first `unforced_give_ways` calls; every call's force flag
// is recorded. `on_purge` runs inside each purge.
class ScriptedTrimCache : public TypeDocumentCache {
 public:
  explicit ScriptedTrimCache(std::vector<std::string>* events = nullptr) : events_(events) {}
  ~ScriptedTrimCache() override {
    if (events_ != nullptr) events_->push_back("cache destroyed");
  }

  void ReleaseContent() override {
    if (events_ != nullptr) events_->push_back("cache released");
  }
  bool Acquire(RequestContext* /*request*/, int64_t /*key*/, CachedDocument*& document, NSquemot::GeneralLog& /*log*/,
               bool& read_hold) override {
    document = nullptr;
    read_hold = false;
    return true;
  }
  uint64_t Purge(int64_t /*cut_off*/, bool& stopped_early, bool force) override {
    forces.push_back(force);
    if (on_purge) on_purge();
    if (!force && give_ways > 0) {
      --give_ways;
      stopped_early = true;
    }
    return purge_bytes;
  }
  uint64_t Clear() override { return clear_bytes; }

  uint64_t purge_bytes = 0;
  int give_ways = 0;
  uint64_t clear_bytes = 0;
  std::function<void()> on_purge;
  std::vector<bool> forces;

 private:
  std::vector<std::string>* events_;
};

// A draft of `size` bytes last used at `last_access`, no longer held.
class SizedDraft : public NSquemot::SizedCacheEntry {
 public:
  SizedDraft(uint64_t size, int64_t last_access) : size_(size) {
    Touch(last_access);
    (void)UnlockWrite();  // the maker is done with it
  }
  const char* Data() const override { return nullptr; }
  uint64_t Length() const override { return size_; }
  uint64_t Size() const override { return size_; }

 private:
  uint64_t size_;
};

// A query result of one chunk (its size is the text's length plus one).
inline std::unique_ptr<NSquemot::QueryResultEntry> QueryResult(std::string_view text, int64_t last_access) {
  auto result = std::make_unique<NSquemot::QueryResultEntry>();
  result->AddChunk(text);
  result->Touch(last_access);
  (void)result->UnlockWrite();
  return result;
}

class AppContextWorld {
 public:
  explicit AppContextWorld(AppContextSeams seams = StandInAppContextSeams(), std::vector<std::string>* events = nullptr)
      : log(events), settings(SettingsSource{&settings_log, "/nonexistent-vantorel-test/", "absent", false}) {
    context = std::make_unique<AppContext>(settings, log, &host, std::move(seams));
    context->set_role_count(1);
  }

  // A registered type with a root array "rt_<name>".
  DocumentType& AddType(const std::u16string& name) {
    auto type = std::make_unique<DocumentType>(*context, name, 0, false, false);
    type->root_array = std::make_unique<ArrayDefinition>(log, NextId(), *type, u"rt_" + name, nullptr);
    DocumentType& added = *type;
    if (!context->AddDocumentType(std::move(type))) std::abort();
    return added;
  }
  ScriptedTrimCache& GiveCache(DocumentType& type, std::vector<std::string>* events = nullptr) {
    auto cache = std::make_unique<ScriptedTrimCache>(events);
    ScriptedTrimCache& given = *cache;
    type.documents = std::move(cache);
    return given;
  }
  // A current data field of `node`.
  DataFieldDefinition& AddField(NodeDefinition& node, const std::u16string& name) {
    const uint32_t id = 100 + NextId();
    auto field = std::make_unique<DataFieldDefinition>(log, id, node, name);
    DataFieldDefinition& added = *field;
    (void)node.current_fields_by_name.Insert(name, &added);  // names are unique in these models
    node.current_fields[id] = &added;
    node.fields[id] = std::move(field);
    return added;
  }

  NotingLog settings_log;
  NotingLog log;
  CountingHost host;
  ServerSettings settings;
  std::unique_ptr<AppContext> context;

 private:
  uint32_t NextId() { return ++last_id_; }
  uint32_t last_id_ = 0;
};

}  // namespace vantorel::test_support

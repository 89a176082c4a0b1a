// The reading document actions through the dispatcher, their replies
// written to a loopback socket, against the same number of bytes served
// from the page cache and written the same way (goal: 0.5 or more of the
// file's rate): <get-document> of a cached order (10 texts, 100 lines, its
// role's XML rendered) and <get-history><list/> of its cached version list
// (20 versions). Each thread has its own request, reply and connection,
// and a thread draining the connection's far end; from 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <QDomDocument>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "actions/action_dispatcher.h"
#include "actions/action_frame.h"
#include "actions/action_registry.h"
#include "actions/documents/document_actions.h"
#include "cached_order_document.h"
#include "database/database.h"
#include "database/logon/logon_database.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/document_loader.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "loopback_reply.h"
#include "null_log.h"
#include "support/quiet_action_host.h"

namespace {

constexpr int kActionsBenchVersions = 20;

// The order's versions as the archive lists them: every other one with a
// label, a history date and a key, each with a folder version.
class ActionsBenchLoader final : public vantorel::DocumentLoader {
 public:
  vantorel::Database* ReadConnection(std::unique_ptr<vantorel::ServerDatabase>* /*holder*/, bool /*archive*/,
                                     NSquemot::GeneralLog* /*sink*/) override {
    return &unused_;
  }
  bool ReadVersions(vantorel::Document& document, vantorel::Database& /*connection*/,
                    NSquemot::GeneralLog* /*sink*/) override {
    for (std::int64_t id = 1; id <= kActionsBenchVersions; ++id) {
      vantorel::VersionEntry& entry = document.versions()[id];
      entry.version_key = id;
      entry.history_time = {2026, 1, static_cast<std::uint16_t>(id), 8, 30, 15, 0};
      entry.details.author = 2;
      entry.details.version = u"2.1";
      if (id % 2 == 0) {
        entry.details.presence =
            vantorel::kVersionHasLabel | vantorel::kVersionHasHistoryDate | vantorel::kVersionHasHistoryKey;
        entry.details.label = u"Approved by <the board> & sent";
        entry.details.history_date = {2026, 2, 1, 0, 0, 0, 0};
        entry.details.history_key = id * 10;
      }
    }
    return true;
  }
  bool ReadTree(vantorel::DocumentItem& /*item*/, std::int64_t /*dkey*/, vantorel::Database& /*connection*/,
                bool& found, NSquemot::GeneralLog* /*sink*/, const NSquemot::DateTimeFields* /*at*/) override {
    found = false;
    return true;
  }
  bool ResolveNewKeys(vantorel::DocumentItem& /*item*/, NSquemot::GeneralLog* /*sink*/) override { return true; }
  void ReportError(vantorel::Database& /*connection*/, NSquemot::GeneralLog& /*sink*/) override {}
  NSquemot::GeneralLog* InstanceLog() override { return nullptr; }

 private:
  vantorel::Database unused_;
};

// Only the reading actions run here; the handlers behind the writing ones
// and the databases answer that they are not there.
class ActionsBenchHandlers final : public vantorel::DocumentHandlers, public vantorel::DocumentActionContext {
 public:
  bool TransactSave() const override { return false; }
  bool OpenMainDatabase(std::unique_ptr<vantorel::ServerDatabase>& /*holder*/, NSquemot::GeneralLog& /*log*/) override {
    return false;
  }
  bool OpenArchiveDatabase(std::unique_ptr<vantorel::ServerDatabase>& /*holder*/,
                           NSquemot::GeneralLog& /*log*/) override {
    return false;
  }
  vantorel::RowVisibility CountKeyRows(vantorel::RoleConnectionSlot& /*slot*/, const vantorel::UserEntry* /*caller*/,
                                       const vantorel::NodeDefinition& /*node*/, int64_t /*key*/, uint16_t /*role*/,
                                       NSquemot::GeneralLog* /*sink*/) override {
    return vantorel::RowVisibility::kVisible;
  }
  bool SaveDocument(const vantorel::SaveDocumentRequest& /*request*/) override { return false; }
  bool EraseDocuments(const QDomElement& /*element*/, NSquemot::Buffer& /*reply*/, NSquemot::GeneralLog& /*log*/,
                      std::unique_ptr<vantorel::ServerDatabase>* /*main*/,
                      std::unique_ptr<vantorel::ServerDatabase>* /*archive*/, int64_t /*user_key*/) override {
    return false;
  }
  bool GetPseudoDocument(NSquemot::GeneralLog& /*log*/, std::unique_ptr<vantorel::LogonDatabase>* /*query*/,
                         NSquemot::Buffer& /*reply*/, NSquemot::RequestContext& /*caller*/, uint16_t /*role*/,
                         const QString& /*type*/, const QDomElement& /*node*/) override {
    return false;
  }
  bool SavePseudoDocument(NSquemot::GeneralLog& /*log*/, NSquemot::Buffer& /*work*/, vantorel::UserEntry* /*caller*/,
                          uint16_t /*role*/, const QString& /*name*/, const QDomElement& /*node*/) override {
    return false;
  }
};

// The order with its version list, the document actions registered, and
// the length of each action's reply.
class ActionsBenchHost final : public vantorel::test_support::QuietActionHost {
 public:
  ActionsBenchHost() {
    vantorel::DocumentType& type = *document_.fixture().type;
    type.rights.Reset(1);
    type.rights.Set(0, vantorel::kRightHistoryView);
    document_.cache().set_loader(&loader_);
    registered_ = vantorel::RegisterDocumentActions(registry_, handlers_, handlers_);
    const std::string key = std::to_string(document_.dkey());
    requests_[0] = "<actions><get-document><document dkey=\"" + key + "\" type=\"order\"/></get-document></actions>";
    requests_[1] = "<actions><get-history><list dkey=\"" + key + "\" type=\"order\"/></get-history></actions>";
    // The first list reads the versions; every reply after it is the cached text.
    for (int action = 0; action < 2; ++action) {
      NSquemot::Buffer reply;
      std::string text;
      ready_ = registered_ && document_.ready() && Run(action, reply) && ready_;
      reply.MoveToStdString(text);
      lengths_[action] = text.size();
    }
  }
  const vantorel::ActionRegistry& Actions() const override { return registry_; }
  vantorel::DefinitionContext& ActionDefinitions() override { return document_.fixture().test.context(); }

  bool ready() const { return ready_ && lengths_[1] > 100; }
  std::size_t length(int action) const { return lengths_[action]; }

  // Runs one action's request into `reply`, parsed once per caller.
  class Caller {
   public:
    Caller(ActionsBenchHost& host, int action, NSquemot::Buffer& reply)
        : frame_(host, {}, reply, context_, &main_, &query_, &archive_, log_) {
      parsed_ = request_.setContent(QString::fromStdString(host.requests_[action]));
      frame_.request = request_.documentElement();
      frame_.caller_role = &role_;
    }
    bool Run() { return parsed_ && vantorel::ExecuteActions(frame_); }

   private:
    QDomDocument request_;
    bool parsed_ = false;
    std::uint16_t role_ = bench_support::kCachedOrderRole;
    NSquemot::RequestContext context_{nullptr};
    std::unique_ptr<vantorel::ServerDatabase> main_;
    std::unique_ptr<vantorel::LogonDatabase> query_;
    std::unique_ptr<vantorel::ServerDatabase> archive_;
    bench_support::NullLog log_;
    vantorel::RequestFrame frame_;
  };

 private:
  bool Run(int action, NSquemot::Buffer& reply) { return Caller(*this, action, reply).Run(); }

  ActionsBenchLoader loader_;
  ActionsBenchHandlers handlers_;
  bench_support::CachedOrderDocument document_;
  vantorel::ActionRegistry registry_;
  bool registered_ = false;
  bool ready_ = true;
  std::string requests_[2];
  std::size_t lengths_[2] = {};
};

ActionsBenchHost& ActionsBenchSharedHost() {
  static ActionsBenchHost host;
  return host;
}

// One reply of the action per iteration: 0 get-document, 1 get-history.
void BM_DocumentActionToLoopback(benchmark::State& state) {
  ActionsBenchHost& host = ActionsBenchSharedHost();
  if (!host.ready()) {
    state.SkipWithError("the actions could not answer");
    return;
  }
  bench_support::LoopbackReplyConnection connection;
  if (!connection.connected()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  const int action = static_cast<int>(state.range(0));
  NSquemot::Buffer& buffer = connection.buffer();
  ActionsBenchHost::Caller caller(host, action, buffer);
  bool answered = true;
  for (auto _ : state) {
    answered = caller.Run() && answered;
    benchmark::DoNotOptimize(buffer.FlushToSocket());
  }
  if (!answered) state.SkipWithError("an action failed");
  const std::size_t length = host.length(action);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(length), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_DocumentActionToLoopback)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

// A page-cache file as long as the action's reply, written the same way.
void BM_ReplySizedPageToLoopback(benchmark::State& state) {
  ActionsBenchHost& host = ActionsBenchSharedHost();
  static bench_support::CachedPageFile document_page(host.length(0));
  static bench_support::CachedPageFile history_page(host.length(1));
  bench_support::CachedPageFile& page = state.range(0) == 0 ? document_page : history_page;
  if (!host.ready() || !page.filled) {
    state.SkipWithError("the page could not be cached");
    return;
  }
  bench_support::LoopbackReplyConnection connection;
  if (!connection.connected()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  NSquemot::Buffer& buffer = connection.buffer();
  for (auto _ : state) {
    page.Append(buffer);
    benchmark::DoNotOptimize(buffer.FlushToSocket());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size));
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(page.size), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_ReplySizedPageToLoopback)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

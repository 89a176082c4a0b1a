// What the hourly statistics read of their instance: the instance counters,
// the job scheduler's counters, the ready application context and the web
// site.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "certificates/listeners/listener_registry.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/settings_flags.h"
#include "services/service_registry.h"

namespace vantorel {
namespace {

// A document type's cache as the roll-over reads it.
class TypeCacheStatisticsSource final : public DocumentStatisticsSource {
 public:
  explicit TypeCacheStatisticsSource(TypeDocumentCache* cache) : cache_(cache) {}
  void StatisticsDelta(NSquemot::StatRecord& out, const NSquemot::StatRecord* earlier) override {
    if (cache_ == nullptr) {
      out = NSquemot::StatRecord{};
      return;
    }
    cache_->StatisticsDelta(out, earlier);
  }

 private:
  TypeDocumentCache* cache_;
};

// The ready application context as the statistics read it.
class ContextStatisticsView final : public StatisticsContext {
 public:
  explicit ContextStatisticsView(AppContext& context) : context_(context) {}

  NSquemot::ManagedAbstractCache& QueryResultCache() override { return context_.query_result_cache(); }
  NSquemot::ManagedAbstractCache& DraftCache() override { return context_.draft_cache(); }
  uint32_t UserCount() override { return static_cast<uint32_t>(context_.user_manager().UserCount()); }
  void ForEachDocumentType(
      const std::function<void(std::u16string_view name, DocumentStatisticsSource& cache)>& visit) override {
    for (DocumentType* type : context_.document_types()) {
      TypeCacheStatisticsSource source(type->documents.get());
      visit(type->name(), source);
    }
  }
  void ReadQueryStatistics(const std::function<void(const QueryStatMap&, const IndexStatMap&)>& read) override {
    context_.LockQueryStats();
    read(context_.query_statistics(), context_.index_uses());
    context_.UnlockQueryStats();
  }
  // The call statistics are the service registry's, fed by every executed
  // service call. The statistics reset the largest depth as they read it, so
  // each reading's depth is the largest since the one before.
  void ReadActionStatistics(const std::function<void(std::u16string_view name, ActionStat& running)>& read) override {
    ServiceRegistry& registry = context_.service_registry();
    registry.LockStatistics();
    registry.ForEachStatistics([&](std::u16string_view name, ServiceCallStats& stats) {
      ActionStat running{.success = stats.successes,
                         .fail = stats.failures,
                         .sumsq = stats.squared_microseconds,
                         .avg = stats.average_microseconds,
                         .max_depth = stats.deepest_nesting};
      read(name, running);
      stats.deepest_nesting = running.max_depth;
    });
    registry.UnlockStatistics();
  }
  const FieldDefinition* IndexedField(uint32_t id) override {
    const FieldDefinition* field = context_.FindField(id);
    return field != nullptr && field->IsIndexed() ? field : nullptr;
  }

 private:
  AppContext& context_;
};

}  // namespace

InstanceCounterReading ServerInstance::InstanceCounters() {
  InstanceCounterReading reading;
  if (const std::shared_ptr<MainInstanceService> service = main_service()) {
    reading.looptime = service->loop_timeout().load(std::memory_order_relaxed);
  }
  reading.disposed = trimmed_bytes();
  reading.dberrors = database_errors();
  reading.service_controls.word = request_counters();
  return reading;
}

JobCounters ServerInstance::JobSchedulerCounters() {
  if (job_scheduler_ == nullptr) return {};
  const JobRunCounts counts = job_scheduler_->Counters();
  return {counts.jobs,    counts.force_imports, counts.imports,  counts.exports,
          counts.actions, counts.services,      counts.requests, counts.files_word};
}

bool ServerInstance::DeleteStatisticsOn() { return settings_ != nullptr && settings_->Flag(flag::delete_statistics); }

bool ServerInstance::WithReadyContext(const std::function<void(StatisticsContext&)>& read) {
  AppContext* context = app_context();
  if (context == nullptr || !context->IsReady()) return false;
  ContextStatisticsView view(*context);
  read(view);
  return true;
}

void ServerInstance::WebStatisticsDelta(WebStatistics& out, const WebStatistics* earlier, bool clear_users) {
  out = WebStatistics{};
  if (web_server_ == nullptr) return;
  web_server_->SessionStatsDelta(out, earlier, clear_users);
  // The connection workers are the process's, shared by every site: the
  // ones waiting for the accept turn now.
  const int32_t waiting = ProcessListenerRegistry().WaitingWorkerCount().load(std::memory_order_relaxed);
  out.waiting = static_cast<uint16_t>(std::clamp<int32_t>(waiting, 0, UINT16_MAX));
}

Database* ServerInstance::OpenStatisticsDatabase() {
  if (main_database_ && !main_database_->IsConnected()) main_database_.reset();
  if (!OpenMainDatabase(main_database_, &log_, true)) return nullptr;
  return main_database_.get();
}

bool ServerInstance::WideTextParameters() { return settings_ != nullptr && settings_->Flag(flag::unicodedb); }

bool ServerInstance::WithMailService(const std::function<void(MailStatisticsSource&)>& read) {
  // Held for the read, so a stop of the service meanwhile cannot free it.
  const std::shared_ptr<InstanceService> service = mail_sync_service();
  auto* source = dynamic_cast<MailStatisticsSource*>(service.get());
  if (source == nullptr) return false;
  read(*source);
  return true;
}

}  // namespace vantorel

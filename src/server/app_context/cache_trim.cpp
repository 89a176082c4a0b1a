// The cache-trim pass and the clearing of every cache of the context.
#include <cstdint>

#include "definitions/nodes/document_type.h"
#include "foundation/thread/thread_registry.h"
#include "server/app_context/app_context.h"

namespace vantorel {
namespace {

uint32_t RunTrimPass(void* context) { return static_cast<AppContext*>(context)->TrimCachesThread(); }

}  // namespace

uint32_t AppContext::TrimCachesThread() {
  (void)NSquemot::SetThreadLog(&log());  // a thread without a registry record logs nowhere else
  uint64_t freed = 0;
  const auto add = [this, &freed](uint64_t bytes) {
    freed += bytes;
    if (host_ != nullptr && bytes != 0) host_->AddTrimmedBytes(bytes);
  };
  add(draft_cache_->PurgeByAge(0));
  add(query_result_cache_->PurgeByAge(0));
  // Busy caches give way to their readers; from pass 2 x helper_thread_count
  // on they are forced, so that the passes end. The pass number is wide
  // enough that the forcing pass is always reached.
  const uint32_t forced_from = 2U * settings().helper_thread_count;
  bool stopped_early = true;
  for (uint32_t pass = 0; stopped_early && !trim_stop_.load(std::memory_order_acquire); ++pass) {
    stopped_early = false;
    for (DocumentType* type : document_types()) {
      if (trim_stop_.load(std::memory_order_acquire)) break;
      if (type->documents) add(type->documents->Purge(0, stopped_early, pass >= forced_from));
    }
  }
  SetStateBits(kAppContextTrimEnded);
  return static_cast<uint32_t>(freed);
}

bool AppContext::StartTrimThread() {
  if (trim_thread_) return false;
  trim_thread_ = NSquemot::StartThreadEx(0, RunTrimPass, this);
  return static_cast<bool>(trim_thread_);
}

bool AppContext::CloseEndedTrimThread() {
  if (!trim_thread_ || (State() & kAppContextTrimEnded) == 0) return false;
  trim_thread_.Join();
  trim_thread_ = NSquemot::ThreadHandle();
  ClearStateBits(kAppContextTrimEnded);
  return true;
}

void AppContext::StopTrimThread() {
  if (!trim_thread_) return;
  trim_stop_.store(true, std::memory_order_release);
  trim_thread_.Join();
  trim_thread_ = NSquemot::ThreadHandle();
  trim_stop_.store(false, std::memory_order_release);
  ClearStateBits(kAppContextTrimEnded);
}

uint64_t AppContext::ClearCaches() {
  uint64_t freed = 0;
  freed += query_result_cache_->Clear();
  freed += draft_cache_->Clear();
  for (DocumentType* type : document_types()) {
    if (type->documents) freed += type->documents->Clear();
  }
  // A forced import and a file reference change write tables behind the
  // saves' backs, and a pause may hide any change: a registration kept for
  // the token endpoint may be one of the rows.
  OAuthRegistrationsChanged();
  return freed;
}

}  // namespace vantorel

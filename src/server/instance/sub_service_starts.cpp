/*
 * Starts the mail-synchronisation or SMS host of an instance on its own thread and later waits for
 * it to end. Start packs the name, the table and the kind into a HostStart, passes it to
 * HostThread as the raw thread argument and keeps the handle in that sub-service's slot. Start and
 * Join hold the same lock, so a Start that comes during a Join waits until the Join is through.
 */
#include "server/instance/sub_service_starts.h"

#include <pthread.h>

#include <memory>
#include <optional>
#include <string>

#include "server/instance/server_instance.h"
#include "server/instance/sub_service_hosts.h"

namespace vantorel {
namespace {

// What a host thread is given; the thread owns it.
struct HostStart {
  std::optional<std::string> service_name;  // none: the default instance's
  const InstanceTable* table = nullptr;
  bool mail_sync = false;
  std::atomic<std::size_t>* stack_size = nullptr;
};

std::size_t OwnStackSize() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  if (pthread_attr_getstacksize(&attributes, &size) != 0) size = 0;
  (void)pthread_attr_destroy(&attributes);
  return size;
}

// The argument is taken over before anything else, so it is freed on return; `name` points into it
// and stays valid for the whole run of the host.
uint32_t HostThread(void* argument) {
  const std::unique_ptr<HostStart> start(static_cast<HostStart*>(argument));
  start->stack_size->store(OwnStackSize(), std::memory_order_release);
  const char* name = start->service_name ? start->service_name->c_str() : nullptr;
  // As MailSyncServiceThread and SmsServiceThread run them, over the
  // instance's own table (the process's, outside tests).
  if (start->mail_sync) {
    RunMailSyncService(name, *start->table);
  } else {
    RunSmsService(name, *start->table);
  }
  return 0;
}

}  // namespace

bool SubServiceStarts::Start(ServerInstance& instance, bool mail_sync) {
  const InstanceTable* table = instance.environment().table;
  if (table == nullptr) return false;
  auto start = std::make_unique<HostStart>();
  // A main service "abc" gives "abc_MailSync" or "abc_SMSServer"; without a main name the host
  // gets null.
  if (const std::optional<std::string>& main_name = instance.service_name()) {
    start->service_name = *main_name + (mail_sync ? "_MailSync" : "_SMSServer");
  }
  start->table = table;
  start->mail_sync = mail_sync;
  start->stack_size = &last_stack_size_;
  const std::lock_guard<std::mutex> guard(lock_);
  NSquemot::ThreadHandle& slot = mail_sync ? mail_sync_ : sms_;
  if (slot) {
    if (!slot.HasEnded()) return false;
    slot.Join();
  }
  slot = NSquemot::StartThreadEx(kOnDemandHostStack, HostThread, start.get());
  // Until the thread exists `start` still owns the argument, so a failed start frees it here.
  if (!slot) return false;
  (void)start.release();  // the thread's now
  return true;
}

void SubServiceStarts::Join(std::chrono::milliseconds limit) {
  const std::lock_guard<std::mutex> guard(lock_);
  for (NSquemot::ThreadHandle* slot : {&mail_sync_, &sms_}) {
    // The limit counts per slot: with 5 seconds and two busy hosts Join can take 10.
    if (*slot && !slot->HasEnded()) (void)slot->Wait(limit);
    *slot = NSquemot::ThreadHandle();
  }
}

}  // namespace vantorel

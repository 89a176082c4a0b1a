/*
 * Answers what the file output actions ask of the instance, looked up through the context on each
 * call that needs it. A missing instance or missing settings is no error: numbers fall back to a
 * default and update requests do nothing. The definition update runs over one set of atomics
 * shared between threads, where RequestDefinitionUpdate publishes a countdown with its request
 * bits and PauseForDefinitionUpdate adds its own bit before pausing the main service.
 */
#include "server/app_context/app_context_file_output.h"

#include "actions/pdf/pdf_converter.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "server/app_context/app_context.h"
#include "server/instance/main_instance_service.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {

int32_t AppContextFileOutput::DefaultCodePage() const {
  const ServerInstance* instance = context_.instance();
  const ServerSettings* settings = instance != nullptr ? instance->settings() : nullptr;
  return settings != nullptr ? settings->codepage : 0;
}

void AppContextFileOutput::FillRooms(FileOutputRooms& rooms) {
  // The directory roots come from the context, so they are filled even when the return below
  // leaves everything else in `rooms` as the caller set it.
  rooms.save.roots.directories = context_.ActionsFileRoots();
  ServerInstance* instance = context_.instance();
  const ServerSettings* settings = instance != nullptr ? instance->settings() : nullptr;
  if (settings == nullptr) return;
  rooms.save_file_dir = settings->savefiledir;
  rooms.save.instance_log = &instance->log();
  // Gives null when the instance's store manager is of another kind, or when it has none.
  rooms.attach.stores = dynamic_cast<NumberedStoreManager*>(instance->store_manager());
  if (settings->extfilesroot) rooms.attach.upload_root = NSquemot::ToUtf8(*settings->extfilesroot);
  rooms.attach.use_file_tran = settings->Flag(flag::use_file_tran);
  rooms.attach.instance_log = &instance->log();
}

PdfConverter& AppContextFileOutput::Converter() { return ProcessPdfConverter(); }

uint32_t AppContextFileOutput::PdfTimeoutSeconds() const {
  const ServerInstance* instance = context_.instance();
  const ServerSettings* settings = instance != nullptr ? instance->settings() : nullptr;
  // A setting of 0 counts as unset: 0 gives kDefaultPdfTimeoutSeconds, while 45 gives 45.
  return settings != nullptr && settings->pdf_timeout != 0 ? settings->pdf_timeout : kDefaultPdfTimeoutSeconds;
}

bool AppContextFileOutput::OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) {
  return context_.OpenMainDatabase(holder, log);
}

int32_t AppContextFileOutput::DadUpdateTime() const {
  const ServerInstance* instance = context_.instance();
  const ServerSettings* settings = instance != nullptr ? instance->settings() : nullptr;
  return settings != nullptr ? settings->dad_update_time : 0;
}

void AppContextFileOutput::RequestDefinitionUpdate(const DefinitionUpdateCountdown& countdown) {
  ServerInstance* instance = context_.instance();
  if (instance == nullptr) return;
  DefinitionUpdateState& update = instance->definition_update();
  update.countdown_total.store(countdown.total, std::memory_order_relaxed);
  update.countdown_remaining.store(countdown.remaining, std::memory_order_relaxed);
  // Without a new start the value stored earlier stays in place.
  if (countdown.start) update.countdown_start.store(*countdown.start, std::memory_order_relaxed);
  // Released last, so that the main loop sees the countdown with the bits.
  update.bits.fetch_or(kUpdateRequestRestart | kUpdateRequestDefinitions, std::memory_order_release);
}

// No instance counts as stopping, so a caller that waits on this answer ends its wait.
bool AppContextFileOutput::InstanceStopping() const {
  const ServerInstance* instance = context_.instance();
  return instance == nullptr || instance->IsStopping();
}

void AppContextFileOutput::PauseForDefinitionUpdate() {
  ServerInstance* instance = context_.instance();
  if (instance == nullptr) return;
  // Sets the bit before the service pauses, and with fetch_or, so request bits already set
  // survive.
  instance->definition_update().bits.fetch_or(kUpdatePausedForUpdate, std::memory_order_acq_rel);
  if (const std::shared_ptr<MainInstanceService> service = instance->main_service()) service->Pause();
}

}  // namespace vantorel

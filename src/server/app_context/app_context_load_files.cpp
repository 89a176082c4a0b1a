#include "server/app_context/app_context_load_files.h"

#include <QString>
#include <string>

#include "actions/action_frame.h"
#include "actions/files/file_reply.h"
#include "definitions/links/document_link.h"
#include "filestores/store_manager.h"
#include "filestores/stored_file_names.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "foundation/text/utf.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

LoadFilesSettings AppContextLoadFiles::LoadSettings() const {
  LoadFilesSettings settings;
  const ServerInstance* instance = context_.instance();
  const ServerSettings* values = instance != nullptr ? instance->settings() : nullptr;
  if (values == nullptr) return settings;
  settings.load_file_dir = values->loadfiledir;
  if (values->outfileprefix) settings.out_file_prefix = *values->outfileprefix;
  settings.code_page = values->codepage;
  if (values->max_load_files_size > 0) settings.reply_bound = static_cast<uint64_t>(values->max_load_files_size);
  return settings;
}

StoredFileLookup AppContextLoadFiles::FindStoredFile(RequestFrame& frame, std::u16string_view name,
                                                     std::string& store_root, std::string& stored_name) {
  ServerInstance* instance = context_.instance();
  auto* manager = instance != nullptr ? dynamic_cast<NumberedStoreManager*>(instance->store_manager()) : nullptr;
  if (manager == nullptr || frame.main_database == nullptr) return StoredFileLookup::kFailed;
  if (!*frame.main_database && !instance->OpenMainDatabase(*frame.main_database, &instance->log(), true)) {
    return StoredFileLookup::kFailed;
  }
  StoredFileRecord record;
  bool found = false;
  if (!manager->GetStoreFile(**frame.main_database, &instance->log(), name, record, found)) {
    return StoredFileLookup::kFailed;
  }
  // The record's own name makes the path, so it must have the layout too.
  if (!found || !IsNumberedStoredName(record.name)) return StoredFileLookup::kMissing;
  const std::shared_ptr<NumberedFileStore> store = manager->GetStore(record.store_id);
  if (store == nullptr) return StoredFileLookup::kMissing;
  store_root = NSquemot::ToUtf8(store->root());
  stored_name = NSquemot::ToUtf8(record.name);
  return StoredFileLookup::kFound;
}

bool AppContextLoadFiles::DeleteFileRecord(RequestFrame& frame, std::u16string_view name, int64_t user_key) {
  ServerInstance* instance = context_.instance();
  if (instance == nullptr) return false;
  bool removed = false;
  return instance->DeleteFileRecord(removed, name, user_key, &instance->log(), frame.main_database) && removed;
}

bool AppContextLoadFiles::MayReadLinkedFile(RequestFrame& frame, std::u16string_view auth, std::u16string_view name) {
  DocumentLink link;
  if (!ParseDocumentLink(auth, context_, link)) return false;
  const QString link_text = QString::fromStdU16String(std::u16string(auth));
  FileReferenceChecker* checker = FileReferenceCheckerFor(link_text, context_);
  if (checker == nullptr) return false;
  // A caller bound without a current role still has the user's own role to
  // read with: the selection falls back to it when the link names none.
  const uint16_t role = frame.caller.SelectRole(QString::fromStdU16String(link.roles));
  // A document's file field holds the file as the stores hand it out, behind
  // their URL prefix.
  const QString reference = QString::fromStdU16String(LoadSettings().out_file_prefix + std::u16string(name));
  // What the check says of a missing document stays with it: the refusal is
  // the answer.
  NSquemot::MessageCollector messages(0, nullptr);
  return checker->CheckFileReference(link, role, reference, messages) == FileReferenceState::kFieldHoldsText;
}

void AppContextLoadFiles::LogRefusedPath(int64_t user_key, std::u16string_view user_name, std::u16string_view path) {
  ServerInstance* instance = context_.instance();
  LogFilePathRefusal(instance != nullptr ? &instance->log() : nullptr, user_key, user_name, path);
}

}  // namespace vantorel

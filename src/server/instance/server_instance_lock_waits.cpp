// The instance's lock-wait registry, for the calling thread, and the
// registration of attached files with the reading of their links.
#include "foundation/thread/current_thread.h"
#include "server/instance/server_instance.h"

namespace vantorel {

bool ServerInstance::RegisterLockWaiter(std::atomic<uint8_t>* back_off) {
  return lock_waits_.RegisterLockWaiter(NSquemot::CurrentThreadId(), back_off);
}
bool ServerInstance::IsLockVictim() { return lock_waits_.IsLockVictim(NSquemot::CurrentThreadId()); }
bool ServerInstance::ClearLockWait() { return lock_waits_.ClearLockWait(NSquemot::CurrentThreadId()); }
bool ServerInstance::UnregisterLockWaiter() { return lock_waits_.UnregisterLockWaiter(NSquemot::CurrentThreadId()); }
bool ServerInstance::MarkLockVictim() { return lock_waits_.MarkLockVictim(NSquemot::CurrentThreadId()); }
bool ServerInstance::CheckLockWait(uint32_t owner) {
  return lock_waits_.CheckLockWait(NSquemot::CurrentThreadId(), owner);
}

bool ServerInstance::RegisterAttachedFile(const QString& link, const QString& field, AttachedFileLinkMap& links,
                                          NSquemot::RequestContext* context, uint16_t role,
                                          FileReferenceChecker* document_cache) {
  if (attached_file_services_ == nullptr) return false;
  return RegisterAttachedFileLink(
      AttachedFileLinkCall{link, field, links, context, role, document_cache, *this, MessageLanguage()});
}

bool ServerInstance::ParseDocumentLink(const QString& link, DocumentLink& parsed) {
  const AppContext* context = app_context_.get();
  if (context == nullptr) return false;
  return vantorel::ParseDocumentLink(
      std::u16string_view(reinterpret_cast<const char16_t*>(link.utf16()), static_cast<std::size_t>(link.size())),
      *context, parsed);
}

void ServerInstance::RegisterAttachedFile(const QString& source, const QString& link,
                                          const AttachedFileRequest& request) {
  if (attached_file_services_ == nullptr) return;
  AttachedFileLinkMap* links = attached_file_services_->LinkMapOf(request.transaction);
  if (links == nullptr) return;
  // The source attribute is the link the apply stores the file through, the
  // element's text its field text: the record is filed under that pair.
  // The answer lives on in the link's record, which the save reads.
  (void)RegisterAttachedFile(source, link, *links, attached_file_services_->RequestContextOf(request),
                             request.role_number, attached_file_services_->DocumentCacheFor(link));
}

}  // namespace vantorel

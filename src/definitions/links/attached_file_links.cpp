/*
 * Enters the link in the save's map before judging it, so a link that fails still has a record to
 * hold its messages.
 */
#include "definitions/links/attached_file_links.h"

namespace vantorel {

bool RegisterAttachedFileLink(const AttachedFileLinkCall& call) {
  AttachedFileLink& record = call.links.AddAttachedFileLink(call.link, call.field, call.language);
  const bool own_upload = call.link.startsWith(QLatin1Char('-')) || call.link.startsWith(QLatin1Char('_'));
  if (own_upload || call.document_cache == nullptr) {
    record.flags |= kAttachedLinkAccepted;
    return true;
  }
  DocumentLink parsed;
  if (!call.parser.ParseDocumentLink(call.link, parsed)) {
    record.messages.LogWide(kMsgAttachedSourceUnparsable, call.link.toStdU16String());
    return false;
  }
  // Roles named in the link go before the call's role, and the current role fills in only for 0;
  // without a context the call's role stands, even 0.
  uint16_t role = call.role;
  if (!parsed.roles.empty() && call.context != nullptr) {
    role = call.context->SelectRole(QString::fromStdU16String(parsed.roles));
  } else if (role == 0 && call.context != nullptr) {
    role = call.context->current_role;
  }
  switch (call.document_cache->CheckFileReference(parsed, role, call.field, record.messages)) {
    case FileReferenceState::kFieldHoldsText:
      record.flags |= kAttachedLinkAccepted;
      return true;
    case FileReferenceState::kFieldLacksText:
      record.messages.LogWide(kMsgAttachedFileAccessRefused, call.field.toStdU16String());
      record.flags |= kAttachedLinkRefused;
      return false;
    // No flag is set here, so the record stays neither accepted nor refused.
    case FileReferenceState::kUnreadable:
      break;
  }
  return false;
}

}  // namespace vantorel

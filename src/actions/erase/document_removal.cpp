#include "actions/erase/document_removal.h"

#include "actions/erase/document_calls.h"
#include "actions/erase/erase_protocol.h"
#include "actions/reply_text.h"
#include "definitions/nodes/document_type.h"
#include "foundation/buffer/buffer.h"

namespace vantorel {
namespace {

void WriteReference(NSquemot::Buffer& reply, const DocumentReference& reference) {
  (void)reply.AppendText("<referenced document=\"");
  AppendEscaped(reply, reference.document);
  (void)reply.AppendText("\" array=\"");
  AppendEscaped(reply, reference.array);
  (void)reply.AppendText("\" key=\"");
  AppendEscaped(reply, reference.key_name);
  (void)reply.AppendText("\" dkey=\"");
  (void)reply.AppendInteger(reference.document_key);
  (void)reply.AppendText("\" pkey=\"");
  (void)reply.AppendInteger(reference.parent_key);
  (void)reply.AppendText("\"/>");
}

}  // namespace

bool ListReferences(const DocumentType& type, int64_t key, Database& existence, Database& references, ErasePass& pass,
                    ReferenceCheck* found) {
  NSquemot::Buffer& reply = pass.reply;
  OpenDocumentElement(reply, type.name(), key);
  bool exists = false;
  bool deleted = false;
  if (!DocumentExists(type, key, existence, exists, &pass.log, &deleted)) {
    return FailDocument(pass, "\" status=\"error\" detail=\"Doslo k databazove chybe\">");
  }
  (void)reply.AppendText(exists ? "\" exists=\"true" : "\" exists=\"false");
  (void)reply.AppendText(deleted ? "\" deleted=\"true" : "\" deleted=\"false");
  if (found != nullptr) {
    found->exists = exists;
    found->deleted = deleted;
    found->references_found = false;
  }
  bool any = false;
  // A type that no other type refers to has no reference routine at all.
  if (exists && (type.type_flags & kTypeHasReferenceProcedure) != 0) {
    const bool read = ReadReferences(type, key, references, &pass.log, [&](const DocumentReference& reference) {
      if (!any) {
        if (found != nullptr) found->references_found = true;
        (void)reply.AppendText(found == nullptr ? "\" status=\"ok\">" : "\" status=\"error\" detail=\"\">");
        any = true;
      }
      WriteReference(reply, reference);
    });
    if (!read) {
      // Rows already written stand under the outcome that opened them.
      if (any) return FailDocument(pass, "");
      return FailDocument(pass, "\" status=\"error\" detail=\"Doslo k databazove chybe\">");
    }
  }
  if (any) {
    (void)reply.AppendText("</document>");
  } else if (found == nullptr) {
    (void)reply.AppendText("\" status=\"ok\"/>");
  }
  return true;
}

bool RemoveDocument(const DocumentType& type, int64_t key, ErasePass& pass, bool with_test) {
  NSquemot::Buffer& reply = pass.reply;
  const uint8_t kind = type.RemovalMode();
  bool exists = false;
  bool deleted = false;
  if (with_test && (kind == kHistoryCheck || kind == kActualCheck)) {
    Database* references = kind == kHistoryCheck ? pass.archive : &pass.main;
    if (references == nullptr) references = &pass.main;
    ReferenceCheck check;
    if (!ListReferences(type, key, pass.main, *references, pass, &check) || check.references_found) return false;
    (void)reply.AppendText("\" status=\"");
    exists = check.exists;
    deleted = check.deleted;
  } else {
    OpenDocumentElement(reply, type.name(), key);
    (void)reply.AppendText("\" status=\"");
    if (kind == kNotRemovable) {
      (void)reply.AppendText("error\" detail=\"Dokument nepovoluje mazani.\"/>");
      return false;
    }
    if (!DocumentExists(type, key, pass.main, exists, &pass.log, &deleted)) {
      return FailDocument(pass, "error\" detail=\"Doslo k databazove chybe.\">");
    }
  }
  if (!deleted && (type.type_flags & kTypeTrashOnly) != 0) {
    (void)reply.AppendText("error\" detail=\"Dokument neni oznacen jako smazany, ale mel byt.\"/>");
    return false;
  }
  if (!exists) {
    (void)reply.AppendText("ok\"/>");
    return true;
  }
  bool removed = false;
  if (pass.archive != nullptr) {
    Database& first = kind == kHistoryCheck ? *pass.archive : pass.main;
    Database& second = kind == kHistoryCheck ? pass.main : *pass.archive;
    int64_t document_id = 0;
    removed = CallDocumentProcedure(type, key, first, &pass.log, 'd') &&
              CallDocumentProcedure(type, key, second, &pass.log, 'd') &&
              AddErasedDocument(type, pass.main, &pass.log, pass.erase_id, key, document_id);
  }
  if (removed) {
    (void)reply.AppendText("ok\"/>");
    return true;
  }
  return FailDocument(pass, "error\" detail=\"Pri vymazu doslo k chybe, provedte test.\">");
}

}  // namespace vantorel

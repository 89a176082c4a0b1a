#pragma once
// The registration of an attached file's link during a save: every link that
// a save names gets a record in the save transaction's link map, and a link
// into a document is accepted only when the request's role may read that
// document and the named field holds the file's text.
#include <QString>
#include <cstdint>
#include <string>

#include "definitions/attached_file_registration.h"
#include "definitions/links/document_link.h"
#include "definitions/links/file_reference_checker.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"

namespace vantorel {

inline constexpr uint32_t kMsgAttachedSourceUnparsable = 1002106;
inline constexpr uint32_t kMsgAttachedFileAccessRefused = 1002006;

// Bits of AttachedFileLink::flags.
inline constexpr uint8_t kAttachedLinkAccepted = 0x01;
inline constexpr uint8_t kAttachedLinkRefused = 0x02;
// Stored or verified by the save transaction.
inline constexpr uint8_t kAttachedLinkDone = 0x04;

// A link record of the save transaction's link map.
struct AttachedFileLink {
  explicit AttachedFileLink(uint8_t language) : messages(language, nullptr) {}

  uint8_t flags = 0;
  // The stored file's path with the file prefix, once the save stored it.
  std::u16string store_path;
  uint64_t size = 0;
  // The link's messages, which the save reports to the client.
  NSquemot::MessageCollector messages;
};

// The save transaction's map from (link text, field text) to link record.
class AttachedFileLinkMap {
 public:
  AttachedFileLinkMap() = default;
  AttachedFileLinkMap(const AttachedFileLinkMap&) = delete;
  AttachedFileLinkMap& operator=(const AttachedFileLinkMap&) = delete;

  // Inserts a fresh record (flags 0, an empty collector in `language`) under
  // the pair and answers it.
  virtual AttachedFileLink& AddAttachedFileLink(const QString& link, const QString& field, uint8_t language) = 0;

 protected:
  ~AttachedFileLinkMap() = default;
};

// Reads a link into what it names; false when it cannot be read.
class DocumentLinkParser {
 public:
  DocumentLinkParser() = default;
  DocumentLinkParser(const DocumentLinkParser&) = delete;
  DocumentLinkParser& operator=(const DocumentLinkParser&) = delete;

  [[nodiscard]] virtual bool ParseDocumentLink(const QString& link, DocumentLink& parsed) = 0;

 protected:
  ~DocumentLinkParser() = default;
};

struct AttachedFileLinkCall {
  const QString& link;
  const QString& field;
  AttachedFileLinkMap& links;
  NSquemot::RequestContext* context;
  uint16_t role;
  // The document cache of the link's type; null when there is none.
  FileReferenceChecker* document_cache;
  DocumentLinkParser& parser;
  uint8_t language;
};

// Records the link and answers whether it is accepted. A link beginning with
// '-' or '_' (a file of this save) is accepted here; what it may name is
// checked where the save transaction resolves it.
[[nodiscard]] bool RegisterAttachedFileLink(const AttachedFileLinkCall& call);

}  // namespace vantorel

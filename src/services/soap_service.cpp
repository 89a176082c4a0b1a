/*
 * Keeps one service's definition between loads: it empties the definition, sets the folder, looks
 * up query parts and templates, and writes the service's entry for the service list. SetFolder has
 * to run before LoadTemplate, which puts the folder path in front of each relative name. Folder
 * changes happen under the write hold and folder_lock_ together, so a reader needs just one of the
 * two: WriteListEntry relies on its read hold, FolderCopy on the lock.
 */
#include "services/soap_service.h"

#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "services/service_registry.h"
#include "services/xslt_template_cache.h"

namespace vantorel {

QueryPart::QueryPart(std::u16string_view name, std::u16string_view expression, std::u16string_view type)
    : name_(name), expression_(expression) {
  if (!type.empty() && (type.front() == u'n' || type.front() == u'N')) flags_ |= kNumeric;
}

bool QueryPartMap::Add(std::unique_ptr<QueryPart> part) {
  // The key is a copy because name() refers into the part, whose ownership moves in the same call
  // that uses the key. On a duplicate name the part added first stays.
  const std::u16string name = part->name();
  return parts_.emplace(name, std::move(part)).second;
}

const QueryPart* QueryPartMap::Find(std::u16string_view name) const {
  const auto found = parts_.find(std::u16string(name));
  return found == parts_.end() ? nullptr : found->second.get();
}

void AppendSqlConjunction(std::u16string& text, bool conjunction) { text += conjunction ? u" AND " : u" OR "; }

SoapService::SoapService(ServiceRegistry& registry, std::u16string name)
    : name_(std::move(name)), registry_(registry) {}

SoapService::~SoapService() { ClearDefinition(); }

// Keeps name_, so the cleared service can be loaded again under the same name.
void SoapService::ClearDefinition() {
  steps_.clear();
  parameters_.clear();
  query_parts_.Clear();
  order_parts_.Clear();
  param_names_.clear();
  params_text_.clear();
  label_.clear();
  notes_.clear();
  version_.clear();
  input_template_.clear();
  fault_template_.clear();
  pdk_list_.reset();
  default_sort_.clear();
  error_format_.clear();
  folder_lock_.Lock();
  folder_.clear();
  folder_path_.clear();
  folder_lock_.Unlock();
  author_ = 0;
  accepted_formats_ = 0;
  code_page_ = 0;
  default_size_ = kServiceDefaultPageSize;
  // 0x27 leaves the call, table, form and version 2 paths on, and sync and postpone off.
  flags_ = kServiceClearFlags;
}

void SoapService::SetFolder(std::u16string folder) {
  // The caller holds the write lock already; taking it again only counts a
  // level, so the hold is the same whoever calls.
  (void)LockWrite();
  // Built before the lock is taken and before folder is moved from: "orders" gives "orders/".
  std::u16string folder_path = folder + u"/";
  folder_lock_.Lock();
  folder_ = std::move(folder);
  folder_path_ = std::move(folder_path);
  folder_lock_.Unlock();
  (void)UnlockWrite();
}

std::u16string SoapService::FolderCopy() const {
  folder_lock_.Lock();
  std::u16string folder = folder_;
  folder_lock_.Unlock();
  return folder;
}

bool SoapService::IsDeclaredParam(const char16_t* name) const {
  if (name == nullptr || params_text_.empty()) return false;
  const char16_t* begin = params_text_.data();
  // Compares addresses, not characters: with 7 characters of text, offsets 0 to 6 pass, while an
  // equal name stored elsewhere does not.
  return name >= begin && name < begin + params_text_.size();
}

XsltTemplateEntry* SoapService::LoadTemplate(std::u16string_view relative, std::u16string& path,
                                             NSquemot::GeneralLog* log) {
  path.clear();
  XsltTemplateCache* cache = registry_.template_cache();
  std::u16string resolved;
  XsltTemplateEntry* entry = nullptr;
  // A missing cache, an unresolved path and a failed Get all leave entry null and share the one
  // report below.
  if (cache != nullptr && registry_.ResolveSharedPath(folder_path_ + std::u16string(relative), resolved, log)) {
    entry = cache->Get(resolved, log);
  }
  if (entry == nullptr) {
    if (log != nullptr) {
      (void)log->LogText(kMsgServiceTemplateNotLoaded,
                         NSquemot::ToUtf8(folder_path_ + std::u16string(relative)).c_str());
    }
    return nullptr;
  }
  path = std::move(resolved);
  return entry;
}

namespace {

void AppendEscapedAttribute(NSquemot::Buffer& reply, const std::u16string& value) {
  std::string text = NSquemot::ToUtf8(value);
  reply.AppendStdString(NSquemot::XmlEscape(text));
}

}  // namespace

void SoapService::WriteListEntry(NSquemot::Buffer& reply) {
  LockRead();
  reply.AppendText("<service name=\"");
  AppendEscapedAttribute(reply, name_);
  reply.AppendText("\" folder=\"");
  AppendEscapedAttribute(reply, folder_);
  reply.AppendText("\" author=\"");
  reply.AppendInteger(author_);
  // Each optional attribute starts with the quote that closes the value before it, so any of them
  // can be left out and the final "/> still closes the last one written.
  if (!version_.empty()) {
    reply.AppendText("\" version=\"");
    AppendEscapedAttribute(reply, version_);
  }
  if (!label_.empty()) {
    reply.AppendText("\" label=\"");
    AppendEscapedAttribute(reply, label_);
  }
  if (!notes_.empty()) {
    reply.AppendText("\" notes=\"");
    AppendEscapedAttribute(reply, notes_);
  }
  reply.AppendText("\"/>");
  UnlockRead();
}

}  // namespace vantorel

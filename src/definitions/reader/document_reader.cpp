/*
 * Reads one document element and, depending on the pass, creates a document type or records one
 * role's view on a type that exists already. Both ways read the attributes of the start tag, close
 * it, walk the root arrays, warn about arrays the walk did not reach and check the built-in
 * tables. In the master pass the new type stays in a local owner until the context accepts it at
 * the very end. The attribute helpers at the end of the code turn an over-long value into a
 * reported failure.
 */
#include <memory>
#include <utility>

#include "definitions/definition_context.h"
#include "definitions/format/decimal_reading.h"
#include "definitions/format/node_attribute_rules.h"
#include "definitions/format/text_cut.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/reader/definition_reader.h"
#include "definitions/reader/reader_messages.h"
#include "foundation/text/utf.h"

namespace vantorel {

DefinitionPass PassOf(bool is_history_file, std::uint16_t role) {
  if (!is_history_file) return DefinitionPass::kCurrent;
  return role == 1 ? DefinitionPass::kMaster : DefinitionPass::kHistory;
}

// PassOf is given the parameter, not role_: pass_ is declared before role_ and so is initialized
// first.
DefinitionReader::DefinitionReader(DefinitionContext& context, NSquemot::GeneralLog& log, bool is_history_file,
                                   std::uint16_t role)
    : context_(context), log_(log), pass_(PassOf(is_history_file, role)), role_(role), builtins_(context, log) {}

bool DefinitionReader::ReadDocument(char* document_start, char* document_end) {
  // Searches inside the element must not run into the next one.
  TextCut end_cut(document_end);
  StartTag tag(ElementName::kDocument);
  if (!tag.Open(document_start)) {
    Fail(kMsgUnreadableDefinition, std::u16string_view());
    return false;
  }
  std::u16string name;
  if (!Name(tag, "name", name)) return false;
  if (name.empty()) {
    Fail(kMsgDocumentWithoutName, tag.text());
    return false;
  }
  // The tag is handed on open, since both readers take further attributes from it; each closes it
  // before its walk.
  return pass_ == DefinitionPass::kMaster ? ReadMasterDocument(tag, name, document_start)
                                          : ReadRoleDocument(tag, name, document_start);
}

bool DefinitionReader::ReadMasterDocument(StartTag& tag, const std::u16string& name, char* document_start) {
  bool users_register = false;
  if (!Flag(tag, "users-register", users_register)) return false;
  std::string_view value;
  if (!Value(tag, "removable", value)) return false;
  // Copied because value is used again for trash-only=, which is read only when removable= is not
  // empty.
  const std::string removable(value);
  std::string trash_only;
  if (!removable.empty()) {
    if (!Value(tag, "trash-only", value)) return false;
    trash_only = value;
  }
  const BuiltInType built_in = BuiltInTypeOfName(name);
  if (users_register && built_in != BuiltInType::kNone) {
    Fail(kMsgBuiltInTypeAsUsersRegister, tag.text());
    return false;
  }

  auto owned = std::make_unique<DocumentType>(context_, name, RemovalModeFromAttribute(removable),
                                              TrashOnlyFromAttributes(removable, trash_only), IsBuiltInTypeName(name));
  // Stays valid when owned is moved, as the object keeps its address, but only for as long as the
  // new owner keeps the object.
  DocumentType& type = *owned;
  // Every failure from here on takes the type and every reference into it
  // out of the context again.
  auto discard = [this, &owned] {
    // Each use has to return at once: owned is given away here, and type must not be touched
    // afterwards.
    context_.DiscardType(std::move(owned));
    return false;
  };
  RoleCatalog& catalog = context_.role_catalog();
  // The catalog points to the type long before the context owns it, which is why the later
  // failures go through discard and not a plain return.
  if (users_register) catalog.Type(CatalogType::kUsersRegister) = &type;
  if (built_in == BuiltInType::kMailProfiles) catalog.Type(CatalogType::kMailProfile) = &type;
  if (built_in == BuiltInType::kOAuthRegistrations) catalog.Type(CatalogType::kOAuthRegistration) = &type;
  // None of the steps since the type was created answers whether it worked, so the context is
  // asked.
  if (context_.HasDefinitionError()) return discard();

  std::u16string short_name;
  if (!Name(tag, "short", short_name)) return discard();
  if (short_name.empty()) {
    Fail(kMsgDocumentWithoutShort, tag.text());
    return discard();
  }
  type.settings->short_name = std::move(short_name);
  tag.Close();

  // The built-in definitions and the user mappings check their arrays and
  // fields as the walk reads them (array_reader.cpp, master_field_reader.cpp);
  // what they require of the whole type is checked after it.
  if (!WalkRootArrays(type, document_start)) return discard();
  // Has to follow the walk, which fills reached_; before it, every array would be reported.
  WarnUnreachedArrays(document_start);
  if (!CheckBuiltInTables(type)) return discard();
  // Null when no array has distance 0, or when the only roots have select="false" and no child
  // took their place.
  if (type.root_array == nullptr) {
    Fail(kMsgTypeWithoutRoot, std::u16string_view(type.name()));
    return discard();
  }
  if (context_.FindDocumentType(type.name()) != nullptr) {
    Fail(kMsgDuplicateTypeName, std::u16string_view(type.name()));
    return discard();
  }
  // The call takes owned over, so the failure branch neither uses discard nor reads type, and
  // reports the name parameter instead.
  if (!context_.AddDocumentType(std::move(owned))) {
    // The name was free a moment ago; nothing else registers types here.
    Fail(kMsgDuplicateTypeName, std::u16string_view(name));
    return false;
  }
  return true;
}

// The type must have been registered by a master pass before. A failure in here does not take back
// what was already recorded for the role.
bool DefinitionReader::ReadRoleDocument(StartTag& tag, const std::u16string& name, char* document_start) {
  DocumentType* type = context_.FindDocumentType(name);
  if (type == nullptr) {
    Fail(kMsgUnknownDocument, tag.text());
    return false;
  }
  std::u16string admin_filter;
  if (!Name(tag, "admin-filter", admin_filter)) return false;
  DocumentTypeRoleSettings& settings = *type->settings;
  const bool current = pass_ == DefinitionPass::kCurrent;
  MarkRole(current ? settings.current_presence : settings.history_presence);
  auto& filters = current ? settings.current_admin_filter : settings.history_admin_filter;
  // For role 0 RoleIndex wraps around to the largest size_t, so this one comparison keeps out both
  // role 0 and numbers that are too high. An empty filter is stored too and replaces an earlier
  // one.
  if (RoleIndex() < filters.size()) filters[RoleIndex()] = std::move(admin_filter);
  tag.Close();

  if (!WalkRootArrays(*type, document_start)) return false;
  WarnUnreachedArrays(document_start);
  return CheckBuiltInTables(*type);
}

bool DefinitionReader::WalkRootArrays(DocumentType& type, char* document_start) {
  ElementWalk walk(document_start, ElementName::kArray);
  ElementSpan span;
  for (;;) {
    const ElementStep step = walk.Next(span);
    if (step == ElementStep::kDone) return true;
    if (step == ElementStep::kUnterminated) {
      Fail(kMsgUnreadableDefinition, std::u16string_view());
      return false;
    }
    StartTag tag(ElementName::kArray);
    // An array whose start tag does not end before its "</array>" is no root.
    if (!tag.Open(span.start, span.end)) continue;
    std::string_view distance;
    bool present = false;
    if (!Value(tag, "distance", distance, &present)) return false;
    // A root needs a distance= that is there, is not empty and reads as 0. An array with
    // distance="1" is left to ReadChildren, which finds it by its previous=.
    if (!present || distance.empty() || AtoiValue(distance) != 0) continue;
    // ReadArray opens the same start tag again, so it is closed first. The null parent marks a
    // root; in the master pass CreateMasterNode rejects a second one.
    tag.Close();
    if (!ReadArray(type, span.start, span.end, document_start, nullptr)) return false;
  }
}

void DefinitionReader::WarnUnreachedArrays(char* document_start) {
  ElementWalk walk(document_start, ElementName::kArray);
  ElementSpan span;
  // An unterminated element ends this loop just as the end of the text does; WalkRootArrays went
  // over the same text before and would have failed on it.
  while (walk.Next(span) == ElementStep::kFound) {
    if (reached_.contains(span.start)) continue;
    StartTag tag(ElementName::kArray);
    if (tag.Open(span.start, span.end)) {
      Warn(kMsgUnreachedArray, NSquemot::ToUtf16(tag.text()));
    } else {
      // A start tag that runs into its end tag: the element up to there.
      Warn(kMsgUnreachedArray, NSquemot::ToUtf16(std::string_view(span.start, span.end)));
    }
  }
}

bool DefinitionReader::CheckBuiltInTables(const DocumentType& type) { return builtins_.CheckTypeTables(type); }

// An absent attribute is no failure: the answer is true, and a caller that requires the value
// tests it for being empty, as ReadDocument does with name=.
bool DefinitionReader::Value(StartTag& tag, std::string_view name, std::string_view& value, bool* present) {
  const AttributeState state = tag.Read(name, value);
  if (present != nullptr) *present = state == AttributeState::kPresent;
  if (state != AttributeState::kTooLong) return true;
  Fail(kMsgUnreadableDefinition, tag.text());
  return false;
}

bool DefinitionReader::Flag(StartTag& tag, std::string_view name, bool& value) {
  if (tag.ReadFlag(name, value) != AttributeState::kTooLong) return true;
  Fail(kMsgUnreadableDefinition, tag.text());
  return false;
}

bool DefinitionReader::Number(StartTag& tag, std::string_view name, std::int64_t& value) {
  if (tag.ReadNumber(name, value) != AttributeState::kTooLong) return true;
  Fail(kMsgUnreadableDefinition, tag.text());
  return false;
}

bool DefinitionReader::Name(StartTag& tag, std::string_view name, std::u16string& value) {
  if (tag.ReadName(name, value) != AttributeState::kTooLong) return true;
  Fail(kMsgUnreadableDefinition, tag.text());
  return false;
}

// Only reports; the caller still has to return false. This overload takes details in UTF-8, such
// as the text of a tag, and converts them.
void DefinitionReader::Fail(std::uint32_t message_id, std::string_view utf8_detail) {
  context_.ReportDefinitionError(log_, message_id, NSquemot::ToUtf16(utf8_detail));
}

void DefinitionReader::Fail(std::uint32_t message_id, std::u16string_view detail) {
  context_.ReportDefinitionError(log_, message_id, detail);
}

void DefinitionReader::FailWithNumber(std::uint32_t message_id, std::uint64_t detail) {
  context_.ReportDefinitionError(log_, message_id, detail);
}

// Goes to the log alone and reports no definition error to the context, so reading continues.
void DefinitionReader::Warn(std::uint32_t message_id, std::u16string_view detail) {
  (void)log_.LogWide(message_id, detail);  // the log answers what it wrote; a warning goes on either way
}

// Role 3 sets entries[2]. Role 0 and roles beyond the end of the array are ignored; the array is
// never enlarged.
void DefinitionReader::MarkRole(std::vector<std::uint8_t>& entries, std::uint8_t value) const {
  if (role_ >= 1 && RoleIndex() < entries.size()) entries[RoleIndex()] = value;
}

}  // namespace vantorel

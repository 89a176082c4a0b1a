#include "definitions/format/location_names.h"

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

bool IsPrimaryKey(const std::optional<ReservedFieldKind>& kind) {
  return kind == ReservedFieldKind::kDocumentKey || kind == ReservedFieldKind::kRowKey;
}

std::optional<std::string_view> NameByKind(const LocationFacts& facts) {
  if (!facts.kind) return std::nullopt;
  switch (*facts.kind) {
    case ReservedFieldKind::kForeignDocumentKey:
      return "fdk";
    case ReservedFieldKind::kForeignRowKey:
      return "fsk";
    case ReservedFieldKind::kDocumentKey:
    case ReservedFieldKind::kRowKey:
      return "skey";
    case ReservedFieldKind::kJoinSize:
      return "size";
    case ReservedFieldKind::kJoin:
    case ReservedFieldKind::kItb: {
      if (facts.field_name.ends_with("_chng")) return "manual";
      const auto last = facts.field_name.rfind('_');
      return last == std::string_view::npos ? facts.field_name : facts.field_name.substr(last + 1);
    }
    case ReservedFieldKind::kOwnerRowKey:
    case ReservedFieldKind::kTopDocumentKey:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::u16string> FieldLocationNames(const LocationFacts& facts) {
  std::vector<std::u16string> names;
  if (facts.x_source.empty()) {
    if (IsPrimaryKey(facts.kind) && (facts.is_data_field || facts.join_key_is_empty)) names.emplace_back(u"dkey");
    return names;
  }
  const auto first_slash = facts.x_source.find('/');
  if (first_slash == std::string_view::npos) {
    names.push_back(NSquemot::ToUtf16(facts.x_source));
  } else {
    std::size_t begin = first_slash + 1;
    for (;;) {
      const auto slash = facts.x_source.find('/', begin);
      names.push_back(NSquemot::ToUtf16(facts.x_source.substr(begin, slash - begin)));
      if (slash == std::string_view::npos) break;
      begin = slash + 1;
    }
  }
  if (const auto by_kind = NameByKind(facts)) names.push_back(NSquemot::ToUtf16(*by_kind));
  return names;
}

bool MayLackXSource(const XSourceFacts& facts) {
  if (facts.node_is_meta || facts.marked_meta) return true;
  if (!facts.kind) return false;
  switch (*facts.kind) {
    case ReservedFieldKind::kDocumentKey:
    case ReservedFieldKind::kOwnerRowKey:
    case ReservedFieldKind::kTopDocumentKey:
      return true;
    case ReservedFieldKind::kRowKey:
    case ReservedFieldKind::kForeignDocumentKey:
    case ReservedFieldKind::kForeignRowKey:
      return !facts.is_data_field;
    case ReservedFieldKind::kJoin:
    case ReservedFieldKind::kJoinSize:
    case ReservedFieldKind::kItb:
      return false;
  }
  return false;
}

}  // namespace vantorel

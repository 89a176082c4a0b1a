#pragma once
// The names that locate a field in its document's XML, and which fields may
// stand without an x-source.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/format/reserved_field_names.h"

namespace vantorel {

// What the reader knows of a field when it forms its location names.
struct LocationFacts {
  std::string_view field_name;
  std::string_view x_source;  // empty when x-source= is absent or empty
  // The field's kind from its reserved name; nothing for an ordinary field.
  std::optional<ReservedFieldKind> kind;
  bool is_data_field = true;      // false in an attached node
  bool join_key_is_empty = true;  // the node's join-key text
};

// With an x-source: every path component after a "/", in path order (the
// part before the first "/" is dropped; a path without "/" gives itself),
// then one name by kind: "fdk", "fsk", "skey" for pdk and psk, "size" for a
// join-size field, and for another join field "manual" when its name ends
// "_chng", else the part of its name after the last "_" (the whole name when
// it has none). Without an x-source only pdk and psk get a name: "dkey",
// when the field is a data field or its node's join-key is empty.
std::vector<std::u16string> FieldLocationNames(const LocationFacts& facts);

// What decides whether a field may lack x-source=.
struct XSourceFacts {
  std::optional<ReservedFieldKind> kind;
  bool node_is_meta = false;
  bool is_data_field = true;
  // meta="true" on the field; attached fields do not read meta=.
  bool marked_meta = false;
};

// In a meta array no field needs x-source. Otherwise a field without it is
// accepted when it is pdk, tdk or tak or marked meta, and an attached field
// also when it is psk or a foreign key; anything else is 1000033 with the
// field tag.
bool MayLackXSource(const XSourceFacts& facts);

}  // namespace vantorel

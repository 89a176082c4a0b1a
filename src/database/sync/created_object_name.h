#pragma once
// The object a generated CREATE text makes: a procedure, a function or a
// view, and its name. Both dialects write
//   CREATE [OR REPLACE] PROCEDURE|FUNCTION|VIEW [schema.]name ...
// and the name runs up to the first whitespace character or "(", at most
// 128 characters. The snapshot is looked up by the name without its schema
// (in the snapshot's form, SchemaLookupName); statements that name the
// object write it as the text does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

inline constexpr size_t kMaxObjectNameLength = 128;

enum class SqlObjectKind : uint8_t { kUnknown, kProcedure, kFunction, kView };

struct CreatedObjectName {
  SqlObjectKind kind = SqlObjectKind::kUnknown;
  bool or_replace = false;
  // Where the object's keyword (PROCEDURE, FUNCTION, VIEW) starts.
  size_t keyword_position = 0;
  // The name as written, with its schema when the text gives one.
  std::u16string_view qualified;
  // The name without its schema.
  std::u16string_view name;
  // The position just after the name.
  size_t end = 0;
};

// Reads the head of `text`. A text that does not begin with that form gives
// kind kUnknown and an empty name.
CreatedObjectName ParseCreatedObjectName(std::u16string_view text);

const char16_t* ObjectKeyword(SqlObjectKind kind);

}  // namespace vantorel

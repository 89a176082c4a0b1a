#pragma once
// Runs one small master document from the text builder and checks what the
// built-in definitions make of it: accepted without a message, accepted with
// a warning as the last message, or refused with an error as the last
// message, the error bit set and nothing of the type left in the context.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "reader/reader_fixture.h"
#include "support/builtin_documents.h"

namespace vantorel::test_support {

enum class Outcome : std::uint8_t { kAccepted, kWarning, kError };

struct BuiltInCase {
  const char* name;
  std::function<TypeSpec()> document;
  Outcome outcome = Outcome::kAccepted;
  std::uint32_t id = 0;
  // The detail of the last message, from the document as it was read.
  std::function<std::string(TypeSpec&)> detail = nullptr;
};

inline std::function<std::string(TypeSpec&)> FixedDetail(std::string text) {
  return [text = std::move(text)](TypeSpec&) { return text; };
}
inline std::function<std::string(TypeSpec&)> ArrayTagDetail(std::string id) {
  return [id = std::move(id)](TypeSpec& type) { return ArrayTag(type, id); };
}
inline std::function<std::string(TypeSpec&)> FieldTagDetail(std::string array_id, std::string name) {
  return [array_id = std::move(array_id), name = std::move(name)](TypeSpec& type) {
    return FieldTag(type, array_id, name);
  };
}

// Reads the case's document into `reader` and checks its outcome; answers
// the call's result.
inline bool RunBuiltInCase(ReaderFixture& reader, const BuiltInCase& row) {
  TypeSpec type = row.document();
  const bool result = reader.ReadMaster({type});
  switch (row.outcome) {
    case Outcome::kAccepted:
      EXPECT_TRUE(result);
      EXPECT_FALSE(reader.error_bit());
      EXPECT_TRUE(reader.log().entries.empty()) << reader.log().entries.front().id;
      EXPECT_EQ(reader.context().document_types().size(), 1u);
      break;
    case Outcome::kWarning:
    case Outcome::kError: {
      const bool warning = row.outcome == Outcome::kWarning;
      EXPECT_EQ(result, warning);
      EXPECT_EQ(reader.error_bit(), !warning);
      if (reader.log().entries.empty()) {
        ADD_FAILURE() << "no message";
        break;
      }
      EXPECT_EQ(reader.log().entries.back().id, row.id);
      EXPECT_EQ(reader.log().entries.back().detail, row.detail(type));
      if (warning) {
        EXPECT_EQ(reader.context().document_types().size(), 1u);
      } else {
        reader.ExpectNoTypeLeft();
      }
      break;
    }
  }
  return result;
}

inline void RunBuiltInCases(std::initializer_list<BuiltInCase> cases) {
  for (const BuiltInCase& row : cases) {
    SCOPED_TRACE(row.name);
    ReaderFixture reader;
    RunBuiltInCase(reader, row);
  }
}

// The array of the document whose table= is `table`; throws when there is
// none.
inline ArraySpec& ArrayOfTable(TypeSpec& type, std::string_view table) {
  for (auto& array : type.arrays) {
    if (array.attributes.Get("table") == table) return array;
  }
  throw std::out_of_range("no table " + std::string(table));
}

inline void RemoveField(ArraySpec& array, std::string_view name) {
  std::erase_if(array.fields, [name](const FieldSpec& field) { return field.attributes.Get("name") == name; });
}

}  // namespace vantorel::test_support

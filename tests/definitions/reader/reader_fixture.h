#pragma once
// Runs the definition reader over texts from the text builder the way the
// definition loader does: every document element of a text in turn, until a
// call answers false. Every call must leave the text byte for byte as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definition_context.h"
#include "definitions/nodes/document_type.h"
#include "support/definition_text_builder.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

// The start tag of the first element in `element_text`, without its ">".
inline std::string TagOf(std::string_view element_text) {
  return std::string(element_text.substr(0, element_text.find('>')));
}

inline std::string ArrayTag(TypeSpec& type, std::string_view id) { return TagOf(WriteArray(type.Array(id))); }
inline std::string FieldTag(TypeSpec& type, std::string_view array_id, std::string_view name) {
  return TagOf(WriteField(type.Array(array_id).Field(name)));
}
inline std::string DocumentTag(const TypeSpec& type) { return TagOf(WriteDocument(type)); }

class ReaderFixture {
 public:
  explicit ReaderFixture(std::uint16_t role_count = 1) : test_(role_count) {}

  // Reads every document element of `text` as the file of `role`; answers
  // the last call's result (true when there was no element).
  bool ReadText(const std::string& text, bool is_history_file, std::uint16_t role) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    bool result = true;
    char* cursor = buffer.data();
    while (char* start = std::strstr(cursor, "<document ")) {
      char* end = std::strstr(start, "</document>");
      if (end == nullptr) break;
      result = context().ParseDocumentType(log(), start, end, is_history_file, role);
      EXPECT_EQ(std::string_view(buffer.data(), text.size()), text) << "the text changed";
      if (!result) break;
      cursor = end + std::strlen("</document>");
    }
    return result;
  }

  bool ReadMaster(const std::vector<TypeSpec>& types) { return ReadText(WriteDadText(types), true, 1); }
  bool ReadCurrent(const std::vector<TypeSpec>& types, std::uint16_t role) {
    return ReadText(WriteDadText(types), false, role);
  }
  bool ReadHistory(const std::vector<TypeSpec>& types, std::uint16_t role) {
    return ReadText(WriteDadText(types), true, role);
  }

  DefinitionContext& context() { return test_.context(); }
  DefinitionLog& log() { return test_.log(); }
  ServerSettings& settings() { return test_.settings(); }
  bool error_bit() { return context().HasDefinitionError(); }

  // Nothing of any type is left in the context: no registered type, array
  // or field, no slot of the catalogue and no recorded reference.
  void ExpectNoTypeLeft() {
    EXPECT_TRUE(context().document_types().empty());
    EXPECT_EQ(context().array_count(), 0u);
    EXPECT_EQ(context().field_count(), 0u);
    RoleCatalog& catalog = context().role_catalog();
    for (std::size_t i = 0; i < static_cast<std::size_t>(CatalogType::kCount); ++i) {
      EXPECT_EQ(catalog.Type(static_cast<CatalogType>(i)), nullptr) << "catalogue type " << i;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(CatalogArray::kArrayCount); ++i) {
      EXPECT_EQ(catalog.Array(static_cast<CatalogArray>(i)), nullptr) << "catalogue array " << i;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(CatalogField::kCount); ++i) {
      EXPECT_EQ(catalog.Field(static_cast<CatalogField>(i)), nullptr) << "catalogue field " << i;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(ReferencedArray::kCount); ++i) {
      EXPECT_EQ(context().references().Array(static_cast<ReferencedArray>(i)), nullptr) << "reference " << i;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(ReferencedField::kCount); ++i) {
      EXPECT_EQ(context().references().Field(static_cast<ReferencedField>(i)), nullptr) << "field reference " << i;
    }
  }

 private:
  TestContext test_;
};

// A small master type: a root with pdk and one ordinary field, and a nested
// array with its keys and one ordinary field.
inline TypeSpec SmallType() {
  return Document(
      {{"name", "orders"}, {"short", "ord"}},
      {Array({{"id", "1"}, {"distance", "0"}, {"table", "orders"}, {"basic", "true"}},
             {Field({{"name", "pdk"}, {"d-type", "num-key"}}),
              Field({{"xds-id", "100"}, {"name", "title"}, {"x-source", "/orders/title"}, {"d-type", "varc(20)"}})}),
       Array({{"id", "2"}, {"previous", "1"}, {"table", "orders_items"}, {"basic", "true"}},
             {Field({{"name", "psk"}, {"x-source", "/orders/items/item"}, {"d-type", "num-key"}}),
              Field({{"name", "tak"}, {"d-type", "num-key"}}), Field({{"name", "tdk"}, {"d-type", "num-key"}}),
              Field({{"xds-id", "101"},
                     {"name", "amount"},
                     {"x-source", "/orders/items/item/amount"},
                     {"d-type", "numb(10,2)"}})})});
}

}  // namespace vantorel::test_support

/*
 * Builds a fixed two-table definition model in memory and gives tests direct access to its fields
 * and usage counts. The constructor fills the type through the builder and then hands it to the
 * context, which owns it from then on. Tests run code against that context, then compare the
 * recorded field usage as readable text.
 */
#pragma once
// A small sales model for the SQL table finder: an orders root array with a
// field of every kind the finder must tell apart, and an items child array.
#include <cstdint>
#include <map>
#include <string>

#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/values/data_type.h"
#include "foundation/text/utf.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

class SalesModel {
 public:
  SalesModel() : builder_(test_, u"sales") {
    orders = &builder_.Root(1, u"rt_orders");
    builder_.Field(*orders, 0, u"pdk").key_flags = key_flag::kPrimaryKey;
    builder_.Field(*orders, 110, u"name");
    builder_.Field(*orders, 111, u"total");
    builder_.Field(*orders, 112, u"status");
    builder_.Field(*orders, 113, u"fdk1").role_flags = role_flag::kForeignKey;
    builder_.Field(*orders, 114, u"xc_auth").option_flags = option_flag::kAuthor;
    builder_.Field(*orders, 115, u"xc_rauth").system_flags = system_flag::kReaderAuth;
    builder_.Field(*orders, 116, u"code").option_flags = option_flag::kIndexed | option_flag::kUnique;
    // Built with current set to false, so it enters the node's full maps but not its current ones.
    builder_.Field(*orders, 117, u"hidden", false);  // not in role 1's current definition
    builder_.Field(*orders, 118, u"xc_lauth").system_flags = system_flag::kLastAuthor;
    // Unique like code above, but with the index requested rather than present, so the two cases
    // can be told apart.
    builder_.Field(*orders, 119, u"number").option_flags = option_flag::kUnique | option_flag::kIndexRequested;
    items = &builder_.Array(*orders, 2, u"rt_items");
    builder_.Field(*items, 1, u"psk").key_flags = key_flag::kPrimaryKey;
    builder_.Field(*items, 2, u"tak").role_flags = role_flag::kOwnerKey;
    builder_.Field(*items, 120, u"qty");
    builder_.Field(*items, 121, u"price");
    (void)builder_.Register();
  }

  DefinitionContext& context() { return test_.context(); }
  DefinitionLog& log() { return test_.log(); }

  DataFieldDefinition& OrdersField(const std::u16string& name) { return Data(*orders, name); }
  DataFieldDefinition& ItemsField(const std::u16string& name) { return Data(*items, name); }

  // The counts of the query-field usage as "table.column" -> count.
  std::map<std::string, uint64_t> Counts() {
    // Keyed by text, so the result is sorted by name: three recorded uses of qty read as
    // "rt_items.qty" -> 3.
    std::map<std::string, uint64_t> counts;
    for (const auto& [field, count] : context().query_field_usage()) {
      counts[NSquemot::ToUtf8(field->node().TableName()) + "." + NSquemot::ToUtf8(field->Name())] = count;
    }
    return counts;
  }

  // Both point into the type the context owns, so they are valid only while this model lives.
  ArrayDefinition* orders;
  ArrayDefinition* items;

 private:
  static DataFieldDefinition& Data(ArrayDefinition& array, const std::u16string& name) {
    // The lookup result is dereferenced unchecked, so the name must be one the constructor built.
    // The cast holds because the builder's Field makes only data fields.
    return static_cast<DataFieldDefinition&>(*array.LookupField(name));
  }

  // Must stay declared before builder_, which is constructed from it and keeps a reference to it.
  TestContext test_;
  ModelBuilder builder_;
};

}  // namespace vantorel::test_support

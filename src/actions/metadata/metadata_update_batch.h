#pragma once
// The working record of one set-metadata action: the rows to update in the
// request's order, each with its UPDATE statement and the values it binds,
// and the two replies built side by side (the one sent when everything
// succeeds, and the one sent when anything fails, whose row texts are filled
// in as the outcome becomes known).
//
// A statement holds only names from the definitions and parameter markers;
// every value of the request reaches the database as a bound parameter,
// parsed into the field's typed value first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/typed_field_value.h"
#include "foundation/log/message_collector.h"

namespace vantorel {

class Database;
class NodeDefinition;

// The error reply: its text in parts, some of which are the places of rows
// whose text is written once their outcome is known.
class MetadataErrorReply {
 public:
  MetadataErrorReply() : parts_(1) {}
  void Append(std::string_view text) { parts_.back().append(text); }
  // A new place at the present end; its text starts empty.
  std::size_t AddSlot() {
    parts_.emplace_back();
    parts_.emplace_back();
    return parts_.size() - 2;
  }
  void SetSlot(std::size_t slot, std::string text) { parts_[slot] = std::move(text); }
  std::string Joined() const;

 private:
  std::vector<std::string> parts_;
};

struct MetadataUpdate {
  MetadataUpdate(const NodeDefinition& updated_table, int64_t row_key, int64_t document_key, std::size_t slot)
      : table(&updated_table), key(row_key), top_key(document_key), status_slot(slot) {}

  // The order the statements run in, the same for every request, so that
  // two actions changing the same rows take their row locks in one order:
  // rows of one table by key; a table before the tables nested beneath it,
  // tables of one type that are not nested in one another by their place
  // in the type's tree (children by id); document types by name.
  static bool Precedes(const MetadataUpdate& first, const MetadataUpdate& second);

  // Binds the values, the key and for an array row the document key in the
  // order of the statement's markers, then runs the statement; false when
  // that failed (reported into `log`). An empty statement runs nothing.
  [[nodiscard]] bool Run(Database& database, NSquemot::GeneralLog& log);

  const NodeDefinition* table;
  int64_t key;
  int64_t top_key;
  // "UPDATE <table> SET <column> = ?, ... WHERE pdk = ?" ("psk = ? AND tdk
  // = ?" for an array row); empty when the row had no meta element.
  std::u16string statement;
  std::vector<std::unique_ptr<TypedFieldValue>> values;
  std::size_t status_slot;
};

struct MetadataUpdateBatch {
  explicit MetadataUpdateBatch(uint8_t language) : collector(language, nullptr) {}

  std::vector<MetadataUpdate> entries;
  std::string ok_variant;
  MetadataErrorReply error_variant;
  // The messages of the checks, in the instance's message language.
  NSquemot::MessageCollector collector;
};

}  // namespace vantorel

/*
 * Builds the node with its id already turned into decimal text; target, mirror and key_owner start
 * null and are set by linking.
 */
#include "definitions/nodes/attached_document_definition.h"

#include <charconv>

namespace vantorel {
namespace {

std::u16string DecimalText(uint32_t value) {
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // ten digits always fit
  // The end pointer bounds the text, since to_chars writes no terminating zero.
  return std::u16string(digits, end);
}

}  // namespace

AttachedDocumentDefinition::AttachedDocumentDefinition(NSquemot::GeneralLog& log, uint32_t node_id, DocumentType& type,
                                                       NodeDefinition* parent_node)
    : NodeDefinition(log, node_id, type, parent_node), id_text_(DecimalText(node_id)) {}

}  // namespace vantorel

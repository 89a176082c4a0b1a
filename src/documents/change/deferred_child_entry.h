#pragma once
// A child element of change XML whose record cannot be resolved yet: an
// attached document hanging on a row that the same change only creates. One
// list serves a whole document; it is retried pass by pass once the rest is
// applied.
#include <QDomElement>
#include <cstdint>
#include <vector>

namespace vantorel {

class ChildSet;
class NodeDefinition;
class NodeRecord;

struct DeferredChildEntry {
  const NodeDefinition* node = nullptr;
  ChildSet* set = nullptr;
  NodeRecord* parent = nullptr;
  bool reorder = false;
  std::int64_t position = 0;
  // A handle on the element; the request's document outlives the apply.
  QDomElement element;
};

using DeferredChildList = std::vector<DeferredChildEntry>;

}  // namespace vantorel

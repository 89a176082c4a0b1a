#pragma once
// A (table, column or index) name pair for the snapshot's pair maps. Both
// pointers are zero-terminated and are not copied: they must outlive the
// lookup only.
namespace vantorel {

struct SqlColumnRef {
  const char16_t* table;
  const char16_t* name;
};

}  // namespace vantorel

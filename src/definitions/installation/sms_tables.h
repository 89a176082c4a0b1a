#pragma once
// The tables and procedures of the SMS store, declared into the main lists of
// a schema check. The SMS server is not part of this build: nothing is
// declared and the answer is false.
namespace vantorel {

class ExistingSchema;
struct MainSchemaLists;

// True when anything was queued.
bool DeclareSmsTables(const ExistingSchema& main_snapshot, MainSchemaLists& lists);

}  // namespace vantorel

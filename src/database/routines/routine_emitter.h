#pragma once
// The PostgreSQL text of a routine built around a PL/pgSQL body, and the
// decision how to bring the server's copy up to date with it.
//
// The source the server keeps for a routine (pg_proc.prosrc) is exactly the
// text between the dollar quotes, so the installer compares that and the
// argument list the server prints back, and executes nothing when both are
// unchanged.
#include <string>
#include <string_view>

#include "database/routines/routine_descriptor.h"

namespace vantorel {

// The routine's source: the declarations, then a block that first gives each
// cursor parameter its fixed portal name and then runs `statements`. A
// status starts at 0, a varying set count at the number of sets.
std::u16string PostgresRoutineSource(const RoutineDescriptor& routine, std::u16string_view declarations,
                                     std::u16string_view statements);

// "CREATE OR REPLACE PROCEDURE public.<name>(<arguments>) LANGUAGE plpgsql
// AS $routine$<source>$routine$", or for a set-returning routine
// "CREATE OR REPLACE FUNCTION public.<name>(<arguments>) RETURNS TABLE(...)
// LANGUAGE plpgsql AS ...", the arguments and the result written as the
// server prints them back. Answers an empty text when the source holds the
// closing quote.
std::u16string PostgresCreateText(const RoutineDescriptor& routine, std::u16string_view source);

// "CREATE OR REPLACE FUNCTION public.<name>(<arguments>) RETURNS <result>
// LANGUAGE sql STABLE AS $routine$<query>$routine$" for a set-returning
// routine that only reads: one query, which the planner inlines into the
// caller's SELECT instead of building the whole result before the first
// row. Answers an empty text for a routine that does not return rows or a
// query holding the closing quote.
std::u16string PostgresQueryFunctionText(const RoutineDescriptor& routine, std::u16string_view query);

// "DROP PROCEDURE public.<name>(<arguments>)" (or FUNCTION) for the
// arguments the server printed for its copy; the first form drops the kind
// the descriptor has.
std::u16string PostgresDropText(const RoutineDescriptor& routine, std::u16string_view stored_arguments);
std::u16string PostgresDropText(const RoutineDescriptor& routine, std::u16string_view stored_arguments, bool function);

// Where a routine stands against the server's copy, if any.
// `arguments` is the identity form (pg_get_function_identity_arguments),
// `printed_arguments` the one with defaults (pg_get_function_arguments; a
// record without it compares the identity form only), `result` a
// function's pg_get_function_result.
struct StoredRoutine {
  bool exists = false;
  std::u16string arguments;
  std::u16string source;
  bool function = false;
  std::u16string printed_arguments{};
  std::u16string result{};
};

enum class InstallStep : uint8_t { kNothing, kCreate, kReplace, kDropAndCreate };

InstallStep PlanInstall(const RoutineDescriptor& routine, std::u16string_view source, const StoredRoutine& stored);

}  // namespace vantorel

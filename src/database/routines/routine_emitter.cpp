/*
 * Writes the statements that install a routine in PostgreSQL and decides which kind of install is
 * needed. The body comes from PostgresRoutineSource or is a single query, and the create functions
 * wrap it in a signature taken from the descriptor. PlanInstall compares body and signature with
 * what the server holds; when it answers kDropAndCreate, the drop has to name the stored
 * arguments, since those identify the old routine.
 */
#include "database/routines/routine_emitter.h"

namespace vantorel {
namespace {

// Bodies go between two of these tags unescaped. One that contains the tag would end early, so
// both create functions answer such a body with an empty text.
constexpr std::u16string_view kQuote = u"$routine$";

}  // namespace

std::u16string PostgresRoutineSource(const RoutineDescriptor& routine, std::u16string_view declarations,
                                     std::u16string_view statements) {
  std::u16string source = u"\nDECLARE\n";
  source += declarations;
  if (!declarations.empty() && declarations.back() != u'\n') source += u'\n';
  source += u"BEGIN\n";
  if (routine.PostgresHasStatus()) {
    source += u"  ";
    source += kStatusParameterName;
    source += u" := 0;\n";
  }
  // A set-returning function answers its rows with RETURN QUERY; it has no
  // cursors to name.
  const size_t cursors = routine.set_returning ? 0 : routine.result_sets.size();
  // A refcursor parameter arrives NULL and OPEN would make up a portal name; assigning it first
  // gives the fixed one the call's batches fetch from, p_1 for the first set of p.
  for (size_t i = 0; i < cursors; ++i) {
    std::u16string index;
    for (char c : std::to_string(i + 1)) index.push_back(static_cast<char16_t>(c));
    source += u"  ";
    source += kCursorParameterPrefix;
    source += index;
    source += u" := '";
    source += routine.CursorName(i);
    source += u"';\n";
  }
  // Starts at the full count, so statements that leave it alone report every set.
  if (routine.set_count_varies) {
    source += u"  ";
    source += kSetCountParameterName;
    source += u" := ";
    for (char c : std::to_string(routine.result_sets.size())) source.push_back(static_cast<char16_t>(c));
    source += u";\n";
  }
  source += statements;
  if (!statements.empty() && statements.back() != u'\n') source += u'\n';
  source += u"END\n";
  return source;
}

std::u16string PostgresCreateText(const RoutineDescriptor& routine, std::u16string_view source) {
  if (source.find(kQuote) != std::u16string_view::npos) return {};
  std::u16string text =
      routine.set_returning ? u"CREATE OR REPLACE FUNCTION public." : u"CREATE OR REPLACE PROCEDURE public.";
  text += routine.name;
  text += u'(';
  text += routine.PostgresPrintedArguments();
  text += u')';
  if (routine.set_returning) {
    text += u" RETURNS ";
    text += routine.PostgresResultText();
  }
  text += u" LANGUAGE plpgsql AS ";
  text += kQuote;
  text += source;
  text += kQuote;
  return text;
}

std::u16string PostgresQueryFunctionText(const RoutineDescriptor& routine, std::u16string_view query) {
  if (!routine.set_returning || query.find(kQuote) != std::u16string_view::npos) return {};
  std::u16string text = u"CREATE OR REPLACE FUNCTION public.";
  text += routine.name;
  text += u'(';
  text += routine.PostgresPrintedArguments();
  text += u") RETURNS ";
  text += routine.PostgresResultText();
  // A volatile function would be run on its own, its rows gathered first.
  text += u" LANGUAGE sql STABLE AS ";
  text += kQuote;
  text += query;
  text += kQuote;
  return text;
}

std::u16string PostgresDropText(const RoutineDescriptor& routine, std::u16string_view stored_arguments) {
  return PostgresDropText(routine, stored_arguments, routine.set_returning);
}

// The kind is a parameter because the stored routine may be a function where the descriptor now
// has a procedure, and DROP PROCEDURE does not remove a function.
std::u16string PostgresDropText(const RoutineDescriptor& routine, std::u16string_view stored_arguments, bool function) {
  std::u16string text = function ? u"DROP FUNCTION public." : u"DROP PROCEDURE public.";
  text += routine.name;
  text += u'(';
  text += stored_arguments;
  text += u')';
  return text;
}

InstallStep PlanInstall(const RoutineDescriptor& routine, std::u16string_view source, const StoredRoutine& stored) {
  if (!stored.exists) return InstallStep::kCreate;
  // Neither the kind, the defaults nor a function's result can change in
  // place.
  if (stored.function != routine.set_returning || stored.arguments != routine.PostgresStoredArguments()) {
    return InstallStep::kDropAndCreate;
  }
  // An empty printed list skips this check. It catches what the identity list cannot show: b text
  // gaining a default keeps the stored arguments equal but changes the printed ones.
  if (!stored.printed_arguments.empty() && stored.printed_arguments != routine.PostgresPrintedArguments()) {
    return InstallStep::kDropAndCreate;
  }
  if (routine.set_returning && stored.result != routine.PostgresResultText()) return InstallStep::kDropAndCreate;
  if (stored.source != source) return InstallStep::kReplace;
  return InstallStep::kNothing;
}

}  // namespace vantorel

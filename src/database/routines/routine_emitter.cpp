#include "database/routines/routine_emitter.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kQuote = u"$routine$";

}  // namespace

std::u16string PostgresRoutineSource(const RoutineDescriptor& routine, std::u16string_view declarations,
                                     std::u16string_view statements) {
  std::u16string source = u"\nDECLARE\n";
  source += declarations;
  if (!declarations.empty() && declarations.back() != u'\n') source += u'\n';
  source += u"BEGIN\n";
  if (routine.has_status) {
    source += u"  ";
    source += kStatusParameterName;
    source += u" := 0;\n";
  }
  for (size_t i = 0; i < routine.result_sets.size(); ++i) {
    std::u16string index;
    for (char c : std::to_string(i + 1)) index.push_back(static_cast<char16_t>(c));
    source += u"  ";
    source += kCursorParameterPrefix;
    source += index;
    source += u" := '";
    source += routine.CursorName(i);
    source += u"';\n";
  }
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
  std::u16string text = u"CREATE OR REPLACE PROCEDURE public.";
  text += routine.name;
  text += u'(';
  text += routine.PostgresStoredArguments();
  text += u") LANGUAGE plpgsql AS ";
  text += kQuote;
  text += source;
  text += kQuote;
  return text;
}

std::u16string PostgresDropText(const RoutineDescriptor& routine, std::u16string_view stored_arguments) {
  std::u16string text = u"DROP PROCEDURE public.";
  text += routine.name;
  text += u'(';
  text += stored_arguments;
  text += u')';
  return text;
}

InstallStep PlanInstall(const RoutineDescriptor& routine, std::u16string_view source, const StoredRoutine& stored) {
  if (!stored.exists) return InstallStep::kCreate;
  if (stored.arguments != routine.PostgresStoredArguments()) return InstallStep::kDropAndCreate;
  if (stored.source != source) return InstallStep::kReplace;
  return InstallStep::kNothing;
}

}  // namespace vantorel

/*
 * Decides whether a generated PostgreSQL routine or view equals what the server stores, can be
 * replaced, or must be dropped first. A scanner that steps over quotes, comments and parentheses
 * finds the parts of a text, and NormalizedSql evens out case and layout before they are compared.
 * Routines are compared by arguments, result, attributes and body, views by their query and then
 * by their column names. The views returned for arguments, body and query point into the caller's
 * text, which must stay alive and unchanged while they are used.
 */
#include "database/sync/postgres_stored_form.h"

#include "database/sync/created_object_name.h"
#include "database/sync/find_whitespace.h"

namespace vantorel {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$' ||
         c >= 0x80;
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The length of the dollar-quote tag ("$$", "$body$") that starts at
// `position`, or 0 when none starts there ("$1" is a parameter).
size_t DollarTagLength(std::u16string_view text, size_t position) {
  if (text[position] != u'$' || (position > 0 && IsNameChar(text[position - 1]))) return 0;
  size_t end = position + 1;
  if (end < text.size() && text[end] >= u'0' && text[end] <= u'9') return 0;
  while (end < text.size() && text[end] != u'$') {
    if (!IsNameChar(text[end])) return 0;
    ++end;
  }
  // From position 0, "$body$" gives 5 + 1 = 6 and "$$" gives 2, both dollars counted; a tag
  // without its second dollar gives 0.
  return end < text.size() ? end + 1 - position : 0;
}

// The end of the quoted text, quoted name or dollar-quoted body that starts
// at `position`; kNone when none starts there. An unterminated one runs to
// the end of the text.
size_t QuotedEnd(std::u16string_view text, size_t position) {
  const char16_t c = text[position];
  if (c == u'\'' || c == u'"') {
    size_t end = position + 1;
    while (end < text.size()) {
      if (text[end] == c) {
        // A doubled quote is a character of the quoted text and does not end it: 'it''s' starting
        // at 0 is left at 7, not at 4.
        if (end + 1 < text.size() && text[end + 1] == c) {
          end += 2;
          continue;
        }
        return end + 1;
      }
      ++end;
    }
    return text.size();
  }
  const size_t tag = DollarTagLength(text, position);
  if (tag == 0) return kNone;
  // Only the same tag closes the body, so a "$$" inside a "$body$" text is passed over. The search
  // starts after the opening tag, which would otherwise match itself.
  const size_t close = text.find(text.substr(position, tag), position + tag);
  return close == kNone ? text.size() : close + tag;
}

// The end of the comment that starts at `position`, or kNone.
size_t CommentEnd(std::u16string_view text, size_t position) {
  if (text.substr(position, 2) == u"--") {
    const size_t line_end = text.find(u'\n', position);
    return line_end == kNone ? text.size() : line_end + 1;
  }
  if (text.substr(position, 2) == u"/*") {
    const size_t close = text.find(u"*/", position + 2);
    return close == kNone ? text.size() : close + 2;
  }
  return kNone;
}

bool MatchesFolded(std::u16string_view text, size_t position, std::u16string_view lower_word) {
  if (position + lower_word.size() > text.size()) return false;
  for (size_t i = 0; i < lower_word.size(); ++i) {
    if (FoldAscii(text[position + i]) != lower_word[i]) return false;
  }
  return true;
}

// Walks `text` outside quotes and comments at parenthesis depth 0 and
// answers the first position where `accept` says yes, or kNone. `accept` is
// also asked where a quote or comment begins.
template <typename Accept>
size_t FindTopLevel(std::u16string_view text, size_t from, Accept accept) {
  int depth = 0;
  for (size_t position = from; position < text.size();) {
    // Asked before a quote is skipped, so that a caller can look for one.
    if (depth == 0 && accept(position)) return position;
    const size_t skip_to = QuotedEnd(text, position);
    if (skip_to != kNone) {
      position = skip_to;
      continue;
    }
    const size_t comment_end = CommentEnd(text, position);
    if (comment_end != kNone) {
      position = comment_end;
      continue;
    }
    const char16_t c = text[position];
    if (c == u'(') ++depth;
    if (c == u')' && depth > 0) --depth;
    ++position;
  }
  return kNone;
}

// The position of the ")" that closes the "(" at `open`, or kNone.
size_t MatchingParenthesis(std::u16string_view text, size_t open) {
  // Starting behind the "(" makes its own level depth 0, and nested pairs cancel out: in "(a(b)c)"
  // with `open` 0 the answer is 6, not 4.
  const size_t close = FindTopLevel(text, open + 1, [&](size_t p) { return text[p] == u')'; });
  return close;
}

// The whole word `lower_word` at depth 0, bounded by characters that are not
// part of a name.
size_t FindTopLevelWord(std::u16string_view text, size_t from, std::u16string_view lower_word) {
  return FindTopLevel(text, from, [&](size_t p) {
    return (p == 0 || !IsNameChar(text[p - 1])) && MatchesFolded(text, p, lower_word) &&
           (p + lower_word.size() == text.size() || !IsNameChar(text[p + lower_word.size()]));
  });
}

// The pieces are views of `text` with their blanks kept. An empty text gives no piece, while "a,"
// gives "a" and an empty one. The comma in "numeric(10,2)" does not split.
std::vector<std::u16string_view> SplitTopLevel(std::u16string_view text) {
  std::vector<std::u16string_view> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = FindTopLevel(text, start, [&](size_t p) { return text[p] == u','; });
    parts.push_back(text.substr(start, comma == kNone ? kNone : comma - start));
    if (comma == kNone) return parts;
    start = comma + 1;
  }
}

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && IsSqlWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSqlWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

// The argument list with the mode IN, which the server prints for every
// procedure argument and a generator may leave out, removed.
std::u16string NormalizedArguments(std::u16string_view arguments) {
  std::u16string result;
  for (std::u16string_view argument : SplitTopLevel(arguments)) {
    std::u16string normalized = NormalizedSql(argument);
    if (normalized.starts_with(u"in ")) normalized.erase(0, 3);
    if (!result.empty()) result += u',';
    result += normalized;
  }
  return result;
}

}  // namespace

std::u16string NormalizedSql(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  bool blank_pending = false;
  for (size_t position = 0; position < text.size();) {
    const size_t comment_end = CommentEnd(text, position);
    if (comment_end != kNone) {
      blank_pending = true;
      position = comment_end;
      continue;
    }
    const char16_t c = text[position];
    if (IsSqlWhitespace(c)) {
      blank_pending = true;
      ++position;
      continue;
    }
    const bool closes = c == u')' || c == u',' || c == u';';
    if (blank_pending && !closes && !out.empty() && out.back() != u'(' && out.back() != u',') out += u' ';
    blank_pending = false;
    const size_t quoted_end = QuotedEnd(text, position);
    if (quoted_end != kNone) {
      out.append(text.substr(position, quoted_end - position));
      position = quoted_end;
      continue;
    }
    out += FoldAscii(c);
    ++position;
  }
  while (!out.empty() && (out.back() == u';' || out.back() == u' ')) out.pop_back();
  return out;
}

// Each step that fails returns at once with what was found so far. `has_arguments` is set as soon
// as the list is closed, which is all that a drop needs; `parsed` is set only when the body was
// closed too.
PostgresRoutineText ParsePostgresRoutine(std::u16string_view text) {
  PostgresRoutineText result;
  const CreatedObjectName head = ParseCreatedObjectName(text);
  if (head.kind != SqlObjectKind::kProcedure && head.kind != SqlObjectKind::kFunction) return result;
  size_t open = head.end;
  while (open < text.size() && IsSqlWhitespace(text[open])) ++open;
  if (open >= text.size() || text[open] != u'(') return result;
  const size_t close = MatchingParenthesis(text, open);
  if (close == kNone) return result;
  result.has_arguments = true;
  result.arguments = text.substr(open + 1, close - open - 1);
  // The search starts behind the argument list, so a dollar quote in a default value is not taken
  // for the body.
  const size_t body_quote = FindTopLevel(text, close + 1, [&](size_t p) { return DollarTagLength(text, p) != 0; });
  if (body_quote == kNone) return result;
  const size_t tag_length = DollarTagLength(text, body_quote);
  const size_t body_end = text.find(text.substr(body_quote, tag_length), body_quote + tag_length);
  if (body_end == kNone) return result;

  std::u16string header = NormalizedSql(text.substr(close + 1, body_quote - close - 1));
  // The AS before the body is cut off, whether it is the whole header or its last word; otherwise
  // it would end up among the attributes.
  if (header == u"as") {
    header.clear();
  } else if (header.ends_with(u" as")) {
    header.resize(header.size() - 3);
  }
  const std::u16string trailer = NormalizedSql(text.substr(body_end + tag_length));
  // LANGUAGE may stand before or after the body, so both sides are joined: "LANGUAGE sql AS
  // $$...$$" and "AS $$...$$ LANGUAGE sql" both give "language sql".
  std::u16string words = header;
  if (!words.empty() && !trailer.empty()) words += u' ';
  words += trailer;
  // "returns integer language sql stable" splits into "returns integer" and "language sql stable".
  // With no LANGUAGE behind it, the whole text counts as the result.
  if (words.starts_with(u"returns ")) {
    const size_t language = words.find(u" language ");
    result.returns = words.substr(0, language);
    if (language != kNone) result.attributes = words.substr(language + 1);
  } else {
    result.attributes = words;
  }
  result.body = text.substr(body_quote + tag_length, body_end - body_quote - tag_length);
  result.parsed = true;
  return result;
}

ObjectChange ComparePostgresRoutine(std::u16string_view generated, std::u16string_view stored) {
  const CreatedObjectName generated_head = ParseCreatedObjectName(generated);
  const CreatedObjectName stored_head = ParseCreatedObjectName(stored);
  // CREATE OR REPLACE cannot turn a function into a procedure or back.
  if (generated_head.kind != stored_head.kind) return ObjectChange::kDropAndCreate;
  const PostgresRoutineText wanted = ParsePostgresRoutine(generated);
  const PostgresRoutineText present = ParsePostgresRoutine(stored);
  // When either side could not be split, the texts are compared from behind the name, because the
  // stored name carries a schema and the generated one need not. A difference gives a replace and
  // never a drop here, as the part that differs is not known.
  if (!wanted.parsed || !present.parsed) {
    return NormalizedSql(generated.substr(generated_head.end)) == NormalizedSql(stored.substr(stored_head.end))
               ? ObjectChange::kSame
               : ObjectChange::kReplace;
  }
  // PostgreSQL cannot change a function's result type in place, and other argument types would
  // make a second routine beside the old one. Argument names and defaults are part of the compared
  // text, so changing one of them drops the routine too.
  if (NormalizedArguments(wanted.arguments) != NormalizedArguments(present.arguments) ||
      wanted.returns != present.returns) {
    return ObjectChange::kDropAndCreate;
  }
  if (wanted.attributes != present.attributes || wanted.body != present.body) return ObjectChange::kReplace;
  return ObjectChange::kSame;
}

std::u16string SignatureArguments(std::u16string_view arguments) {
  std::u16string result;
  for (std::u16string_view argument : SplitTopLevel(arguments)) {
    const size_t default_word = FindTopLevelWord(argument, 0, u"default");
    const size_t equals = FindTopLevel(argument, 0, [&](size_t p) { return argument[p] == u'='; });
    // kNone is the largest size_t, so the smaller value is the first mark found; with neither, the
    // whole argument stays. "a integer DEFAULT 5" is cut at 10 and trimmed to "a integer".
    const size_t cut = default_word < equals ? default_word : equals;
    if (!result.empty()) result += u", ";
    result += Trimmed(argument.substr(0, cut));
  }
  return result;
}

std::u16string_view ViewQuery(std::u16string_view create_text) {
  const CreatedObjectName head = ParseCreatedObjectName(create_text);
  if (head.kind != SqlObjectKind::kView) return {};
  // An AS inside the parentheses of a column list does not count, and the search starts behind the
  // name.
  const size_t as = FindTopLevelWord(create_text, head.end, u"as");
  if (as == kNone) return {};
  return Trimmed(create_text.substr(as + 2));
}

std::vector<std::u16string> OutputColumnNames(std::u16string_view query) {
  std::vector<std::u16string> names;
  // A query that starts otherwise, such as one with WITH, gives no names; for the stored side
  // ComparePostgresView answers that with a drop.
  if (!MatchesFolded(query, 0, u"select ")) return names;
  size_t start = 7;
  if (MatchesFolded(query, start, u"distinct ")) {
    start += 9;
  } else if (MatchesFolded(query, start, u"distinct on(")) {
    const size_t close = MatchingParenthesis(query, start + 11);
    start = close == kNone ? query.size() : close + 1;
    if (start < query.size() && query[start] == u' ') ++start;
  }
  const size_t from = FindTopLevelWord(query, start, u"from");
  const std::u16string_view list = query.substr(start, from == kNone ? kNone : from - start);
  for (std::u16string_view item : SplitTopLevel(list)) {
    item = Trimmed(item);
    size_t alias = kNone;
    // The last AS outside parentheses gives the name: in "cast(a as text) as b" the first one lies
    // at depth 1 and the alias is "b".
    for (size_t as = FindTopLevelWord(item, 0, u"as"); as != kNone; as = FindTopLevelWord(item, as + 2, u"as")) {
      alias = as;
    }
    if (alias != kNone) {
      names.emplace_back(Trimmed(item.substr(alias + 2)));
      continue;
    }
    // "t.c" is a plain reference and is named "c", after its last dot. An expression without an
    // alias, such as "a.b + 1", stands under its whole text.
    const size_t dot = item.rfind(u'.');
    const bool plain_reference = FindTopLevel(item, 0, [&](size_t p) {
                                   return !IsNameChar(item[p]) && item[p] != u'.' && item[p] != u'"';
                                 }) == kNone;
    names.emplace_back(plain_reference && dot != kNone ? item.substr(dot + 1) : item);
  }
  return names;
}

ObjectChange ComparePostgresView(std::u16string_view generated, std::u16string_view stored_definition) {
  const std::u16string wanted = NormalizedSql(ViewQuery(generated));
  const std::u16string present = NormalizedSql(stored_definition);
  if (wanted == present) return ObjectChange::kSame;

  std::vector<std::u16string> wanted_names;
  const CreatedObjectName head = ParseCreatedObjectName(generated);
  size_t open = head.end;
  while (open < generated.size() && IsSqlWhitespace(generated[open])) ++open;
  const size_t as = FindTopLevelWord(generated, head.end, u"as");
  // A column list between the name and the AS overrides the names in the query; a "(" behind the
  // AS belongs to the query itself.
  if (open < generated.size() && generated[open] == u'(' && open < as) {
    const size_t close = MatchingParenthesis(generated, open);
    if (close != kNone) {
      for (std::u16string_view name : SplitTopLevel(generated.substr(open + 1, close - open - 1))) {
        wanted_names.push_back(NormalizedSql(name));
      }
    }
  } else {
    wanted_names = OutputColumnNames(wanted);
  }
  const std::vector<std::u16string> present_names = OutputColumnNames(present);
  // CREATE OR REPLACE VIEW can add columns only at the end, so the stored names must be a prefix
  // of the wanted ones: stored a, b against a, b, c is replaced, against a, c it is dropped.
  // Stored names that cannot be read also lead to a drop.
  if (present_names.empty() || present_names.size() > wanted_names.size()) return ObjectChange::kDropAndCreate;
  for (size_t i = 0; i < present_names.size(); ++i) {
    if (present_names[i] != wanted_names[i]) return ObjectChange::kDropAndCreate;
  }
  return ObjectChange::kReplace;
}

}  // namespace vantorel

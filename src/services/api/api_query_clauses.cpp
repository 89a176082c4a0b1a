/*
 * Turns the filter, sort and page items of a URL query into SQL text. BuildApiQueryClauses copies
 * the raw query, gathers the items as written into the URL texts, decodes names and values in
 * place and marks repeated names. It then feeds the remaining items in query order to a
 * ClauseBuilder, which appends to the shared ApiQueryClauses and keeps the group depth, the
 * current connective and the page numbers between items. Finish must come last: it checks what
 * only the whole query can show and writes the paging text. The first unusable item ends the walk.
 */
#include "services/api/api_query_clauses.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include "foundation/encoding/percent_encoding.h"
#include "foundation/text/utf.h"
#include "services/soap_service.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

// The largest row count or offset a paging text may hold: what the SQL
// dialects take as a 32-bit row number.
constexpr uint64_t kClauseMaxRows = 0x7FFFFFFF;

// One item of the query, decoded in place in the query's copy.
struct ClauseItem {
  // Both views point into the query copy, so that string may neither grow nor move while the items
  // are in use.
  std::string_view name;
  std::string_view value;
  bool repeated = false;  // a later occurrence of a name
};

bool ClauseStartsWith(std::u16string_view text, std::u16string_view word) { return text.starts_with(word); }

// The word at `at` of a name (empty when the name is shorter).
std::u16string_view ClauseWordAt(std::u16string_view name, std::size_t at) {
  // substr throws when its start lies past the end, so short names are answered here; callers find
  // no known word in the empty text.
  return at < name.size() ? name.substr(at) : std::u16string_view();
}

bool IsClauseControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

// -?[0-9]+(\.[0-9]+)?
bool IsClauseNumber(std::u16string_view text) {
  // For "-3.5" the sign is skipped, digits() takes 3, the point is passed and digits() takes 5 up
  // to the end. "3.", ".5", "+3" and "1e5" fail, because each run needs a digit and nothing else
  // may follow.
  std::size_t at = 0;
  if (at < text.size() && text[at] == u'-') ++at;
  const auto digits = [&]() {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') ++at;
    return at > start;
  };
  if (!digits()) return false;
  if (at == text.size()) return true;
  if (text[at] != u'.') return false;
  ++at;
  return digits() && at == text.size();
}

bool IsEnclosedIn(std::u16string_view text, char16_t open, char16_t close) {
  // The size test keeps a lone apostrophe from counting as both ends; callers cut size - 2
  // characters, which would wrap around for it.
  return text.size() >= 2 && text.front() == open && text.back() == close;
}

// Appends `value` as a literal of the field's kind; false when it cannot be
// one.
bool AppendClauseLiteral(std::u16string& out, std::u16string_view value, bool numeric, bool wildcards) {
  // A number goes in without quotes, which is possible only because IsClauseNumber admits nothing
  // but digits, a leading minus and one point. With wildcards the value is a pattern, so even a
  // numeric field takes the quoted path.
  if (numeric && !wildcards) {
    if (!IsClauseNumber(value)) return false;
    out.append(value);
    return true;
  }
  // Refused before the first quote is written, so a failing value adds nothing to `out`.
  if (std::any_of(value.begin(), value.end(), IsClauseControl)) return false;
  out.push_back(u'\'');
  for (const char16_t unit : value) {
    // Doubling keeps an apostrophe inside the literal: O'Brien becomes 'O''Brien'. With wildcards,
    // jo*n? becomes 'jo%n_'.
    if (unit == u'\'') {
      out.append(u"''");
    } else if (wildcards && unit == u'*') {
      out.push_back(u'%');
    } else if (wildcards && unit == u'?') {
      out.push_back(u'_');
    } else {
      out.push_back(unit);
    }
  }
  out.push_back(u'\'');
  return true;
}

// The comma-separated items of an IN list, optionally in parentheses, each
// optionally in apostrophes.
bool AppendClauseList(std::u16string& out, std::u16string_view value, bool numeric) {
  // For a numeric field (1,2,3) and 1,2,3 both come out as (1,2,3); for a text field 'a',b comes
  // out as ('a','b').
  if (IsEnclosedIn(value, u'(', u')')) value = value.substr(1, value.size() - 2);
  out.push_back(u'(');
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(u',', start);
    // Without a further comma the count is npos, which takes the rest. After a trailing comma the
    // rest is empty: a text field then gets '' as its last item, while a numeric field refuses the
    // list.
    std::u16string_view item = value.substr(start, comma == std::u16string_view::npos ? comma : comma - start);
    if (IsEnclosedIn(item, u'\'', u'\'')) item = item.substr(1, item.size() - 2);
    // `start` is 0 for the first item alone, since a later one begins after a comma.
    if (start != 0) out.push_back(u',');
    if (!AppendClauseLiteral(out, item, numeric, false)) return false;
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  out.push_back(u')');
  return true;
}

// One filter word with its SQL operator; `kind` decides how the value is read: as one literal, a
// list or a pattern.
struct ClauseOperator {
  std::u16string_view word;
  std::u16string_view sql;
  enum Kind : uint8_t { kCompare, kList, kLike } kind;
};

// Matched by the word's first letters, in this order.
constexpr ClauseOperator kClauseOperators[] = {
    {u"eq", u"=", ClauseOperator::kCompare},   {u"neq", u"<>", ClauseOperator::kCompare},
    {u"in", u"IN", ClauseOperator::kList},     {u"notin", u"NOT IN", ClauseOperator::kList},
    {u"lte", u"<=", ClauseOperator::kCompare}, {u"gte", u">=", ClauseOperator::kCompare},
    {u"lt", u"<", ClauseOperator::kCompare},   {u"gt", u">", ClauseOperator::kCompare},
    {u"like", u"LIKE", ClauseOperator::kLike}, {u"notlike", u"NOT LIKE", ClauseOperator::kLike},
};

// The walk over the query's items.
class ClauseBuilder {
 public:
  // The rows per page start at the service's default, so a page number alone is enough for paging.
  ClauseBuilder(const SoapService& service, ApiQueryClauses& clauses, std::u16string& failed)
      : service_(service), clauses_(clauses), failed_(failed), size_(service.default_size()) {}

  // `raw_name` is the name as decoded bytes, which outlive the walk.
  bool Item(std::u16string_view name, std::u16string_view value, std::string_view raw_name);
  bool Finish();

 private:
  bool Fail(std::u16string_view text) {
    failed_.assign(text);
    return false;
  }
  // For names kept from earlier items: the UTF-16 name is rebuilt for each item, while the decoded
  // bytes last for the whole walk.
  bool Fail(std::string_view raw_name) {
    failed_.clear();
    NSquemot::AppendUtf16(failed_, raw_name);
    return false;
  }
  bool Condition(std::u16string_view name, std::size_t open, std::u16string_view value);
  bool Connective(std::u16string_view name, std::u16string_view value, std::string_view raw_name);
  bool Sort(std::u16string_view name, std::u16string_view value);
  bool Page(std::u16string_view name, std::u16string_view value, std::string_view raw_name);

  const SoapService& service_;
  ApiQueryClauses& clauses_;
  std::u16string& failed_;
  // The connective for the next condition or group; it holds, across parentheses too, until an
  // "and" or "or" item changes it.
  bool conjunction_ = true;
  // True at the very start and right after an opening parenthesis, where no connective may be
  // written.
  bool starts_group_ = true;
  uint32_t depth_ = 0;
  std::string_view outer_group_name_;  // the item that opened the outermost open group
  uint64_t size_;
  uint64_t number_ = 1;
  // How many pages to take at once; Finish multiplies it by the page size.
  uint64_t limit_ = 1;
  std::string_view number_name_;
  std::string_view last_page_name_;
};

// Items are told apart by prefix alone. One with none of the three prefixes is passed over without
// failure, so a query may carry other parameters.
bool ClauseBuilder::Item(std::u16string_view name, std::u16string_view value, std::string_view raw_name) {
  if (ClauseStartsWith(name, u"filter")) {
    // A filter with a bracketed field is a condition; without a complete pair of brackets it must
    // be a connective.
    const std::size_t open = name.size() > 6 ? name.find(u'[', 6) : std::u16string_view::npos;
    if (open != std::u16string_view::npos && name.find(u']', open + 1) != std::u16string_view::npos) {
      return Condition(name, open, value);
    }
    return Connective(name, value, raw_name);
  }
  if (ClauseStartsWith(name, u"sort")) return Sort(name, value);
  if (ClauseStartsWith(name, u"page")) return Page(name, value, raw_name);
  return true;
}

bool ClauseBuilder::Condition(std::u16string_view name, std::size_t open, std::u16string_view value) {
  const std::size_t close = name.find(u']', open + 1);
  // In filter.gte[price] the bracket opens at 10 and closes at 16, so the field is price and the
  // word, from 7 up to 10, is gte.
  const QueryPart* field = service_.query_parts().Find(name.substr(open + 1, close - open - 1));
  if (field == nullptr) return Fail(name);
  const ClauseOperator* found = nullptr;
  static constexpr ClauseOperator kEquals{u"", u"=", ClauseOperator::kCompare};
  // A bracket directly after "filter" leaves no room for a word, and the condition tests equality.
  if (open == 6) {
    found = &kEquals;
  } else {
    // Whatever character stands at 6 is taken as the separator. With the bracket at 7 the word is
    // empty, matches no operator and the item fails.
    const std::u16string_view word = name.substr(7, open > 7 ? open - 7 : 0);
    for (const ClauseOperator& candidate : kClauseOperators) {
      // The first hit wins, so lte and gte must stand before lt and gt in the table: otherwise
      // "lte" would be read as "<". Letters after the word are ignored, so filter.eq1[a] and
      // filter.eq2[a] are different names and both count.
      if (ClauseStartsWith(word, candidate.word)) {
        found = &candidate;
        break;
      }
    }
  }
  if (found == nullptr) return Fail(name);
  std::u16string& where = clauses_.where;
  if (!starts_group_) AppendSqlConjunction(where, conjunction_);
  starts_group_ = false;
  where.append(field->expression());
  where.push_back(u' ');
  where.append(found->sql);
  where.push_back(u' ');
  bool written = false;
  switch (found->kind) {
    case ClauseOperator::kCompare:
      written = AppendClauseLiteral(where, value, field->numeric(), false);
      break;
    case ClauseOperator::kList:
      written = AppendClauseList(where, value, field->numeric());
      break;
    case ClauseOperator::kLike:
      // Outer apostrophes are dropped here and in lists; a plain comparison keeps them as part of
      // the value.
      if (IsEnclosedIn(value, u'\'', u'\'')) value = value.substr(1, value.size() - 2);
      written = AppendClauseLiteral(where, value, field->numeric(), true);
      break;
  }
  // On failure the beginning of the condition is already in `where`, so the clauses are of no use
  // after false.
  return written || Fail(name);
}

// With filter[a]=1&filter.or=(&filter[b]=2&filter[c]=3&filter.and=) the group is joined to a by
// the connective in force before it, AND, and c to b by OR; conditions after the group are joined
// by AND again.
bool ClauseBuilder::Connective(std::u16string_view name, std::u16string_view value, std::string_view raw_name) {
  const std::u16string_view word = ClauseWordAt(name, 7);
  const bool is_and = word.starts_with(u"and");
  const bool is_or = word.starts_with(u"or");
  const bool is_not = word.starts_with(u"not");
  if (!is_and && !is_or && !is_not) return Fail(name);
  std::u16string& where = clauses_.where;
  if (!value.empty() && value.front() == u'(') {
    if (!starts_group_) AppendSqlConjunction(where, conjunction_);
    if (is_not) where.append(u" NOT ");
    where.push_back(u'(');
    // Kept for Finish, which names this item when the group is never closed.
    if (depth_++ == 0) outer_group_name_ = raw_name;
    starts_group_ = true;
  } else if (!value.empty() && value.front() == u')') {
    // A group closes only what this query opened.
    if (depth_ == 0) return Fail(name);
    --depth_;
    where.push_back(u')');
    // A closed group counts as an operand, so whatever follows needs a connective.
    starts_group_ = false;
  }
  // Changed last, so that a group just opened is still joined by the earlier connective and the
  // new one governs its inside.
  if (is_and) conjunction_ = true;
  if (is_or) conjunction_ = false;
  return true;
}

// The value is the field and the name carries the direction: sort=a and sort.asc=a sort upwards,
// sort.desc=a downwards. Several fields need names that differ, such as sort.asc and sort.asc2,
// because a repeated name is dropped before the walk.
bool ClauseBuilder::Sort(std::u16string_view name, std::u16string_view value) {
  const QueryPart* field = service_.order_parts().Find(value);
  if (field == nullptr) return Fail(value);
  const std::u16string_view word = ClauseWordAt(name, 5);
  std::u16string_view direction;
  if (name == u"sort" || word.starts_with(u"asc")) {
    direction = u"ASC";
  } else if (word.starts_with(u"desc")) {
    direction = u"DESC";
  } else {
    return Fail(name);
  }
  std::u16string& sort = clauses_.sort;
  if (!sort.empty()) sort.append(u", ");
  sort.append(field->expression());
  sort.push_back(u' ');
  sort.append(direction);
  return true;
}

bool ClauseBuilder::Page(std::u16string_view name, std::u16string_view value, std::string_view raw_name) {
  uint32_t number = 0;
  // The bound is tested after each digit, so `number` gets no higher than 65535 * 10 + 9 before
  // the scan stops and cannot overflow: 70000 is refused at its last digit.
  const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [&](char16_t unit) {
    if (unit < u'0' || unit > u'9') return false;
    number = number * 10 + (unit - u'0');
    return number <= 0xFFFF;
  });
  if (!digits) return Fail(value);
  const std::u16string_view word = ClauseWordAt(name, 5);
  if (name == u"page" || word.starts_with(u"number")) {
    number_ = number;
    number_name_ = raw_name;
  } else if (word.starts_with(u"limit")) {
    limit_ = number;
  } else if (word.starts_with(u"size")) {
    size_ = number;
  } else {
    return Fail(name);
  }
  // Finish judges size, limit and number together, where no single item is to blame; it then names
  // the last one seen.
  last_page_name_ = raw_name;
  clauses_.paging = true;
  return true;
}

void AppendClauseNumber(std::u16string& out, uint64_t value) {
  // A 64-bit number has at most 20 digits, so the conversion cannot run out of room and its result
  // needs no error check.
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

bool ClauseBuilder::Finish() {
  if (depth_ != 0) return Fail(outer_group_name_);
  if (clauses_.paging) {
    // Pages count from 1. Zero can only come from an item, since the default is 1, so
    // `number_name_` is set here. The test must precede the offset, where number_ - 1 would wrap.
    if (number_ == 0) return Fail(number_name_);
    // 16-bit factors: the products fit 64 bits with room.
    const uint64_t rows = size_ * limit_;
    const uint64_t offset = (number_ - 1) * size_;
    if (rows > kClauseMaxRows || offset > kClauseMaxRows) return Fail(last_page_name_);
    std::u16string& page = clauses_.page;
    // With size 20 and limit 1, page 1 gives TOP 20 and page 3 gives OFFSET 40 ROWS FETCH NEXT 20
    // ROWS ONLY. TOP belongs after SELECT and OFFSET after ORDER BY, so a template has to tell the
    // two forms apart.
    if (number_ == 1) {
      page.append(u"TOP ");
      AppendClauseNumber(page, rows);
    } else {
      page.append(u"OFFSET ");
      AppendClauseNumber(page, offset);
      page.append(u" ROWS FETCH NEXT ");
      AppendClauseNumber(page, rows);
      page.append(u" ROWS ONLY");
    }
  }
  // The default ordering comes in only when no sort item gave one; `sort_url` is not filled for
  // it.
  if (clauses_.sort.empty()) clauses_.sort.assign(service_.default_sort());
  return true;
}

// Appends `item` as written to the URL text it belongs to, if any.
void AppendClauseUrlItem(ApiQueryClauses& clauses, std::string_view item) {
  std::u16string* target = nullptr;
  if (item.starts_with("filter")) {
    target = &clauses.where_url;
  } else if (item.starts_with("sort")) {
    target = &clauses.sort_url;
  } else if (item.starts_with("page")) {
    target = &clauses.page_url;
  }
  if (target == nullptr) return;
  if (!target->empty()) target->push_back(u'&');
  NSquemot::AppendUtf16(*target, item);
}

void DecodeClauseUrl(std::u16string& text) {
  if (!text.empty()) NSquemot::UrlDecodeWString(text);
}

}  // namespace

// The builder only appends to these texts, so a reused object would otherwise carry the pieces of
// an earlier call.
void ApiQueryClauses::Clear() {
  where.clear();
  sort.clear();
  page.clear();
  where_url.clear();
  sort_url.clear();
  page_url.clear();
  paging = false;
}

bool BuildApiQueryClauses(const SoapService& service, const HttpRequest& request, ApiQueryClauses& clauses,
                          std::u16string& failed) {
  clauses.Clear();
  failed.clear();
  // This leaves before Finish, so a call without a query does not get the service's default
  // ordering either.
  if (request.raw_query.empty()) return true;
  // The URL texts keep the items as written; the walk decodes a copy.
  std::string text(request.raw_query);
  std::vector<ClauseItem> items;
  items.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) + 1);
  std::size_t start = 0;
  // With "<=" the empty item after a trailing "&" still gets its round; `end` then equals the size
  // and the next start ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view raw(text.data() + start, end - start);
    // Has to come before the decoding below, which overwrites the bytes `raw` points to.
    AppendClauseUrlItem(clauses, raw);
    const std::size_t equals = raw.find('=');
    // An item without "=" reaches the URL texts but sets no condition, ordering or paging.
    if (equals != std::string_view::npos) {
      char* name = text.data() + start;
      // Decoding the name shrinks it within its own bytes, so the value still starts after the
      // original "=".
      char* value = name + equals + 1;
      const int64_t name_length = NSquemot::UrlDecodeInPlaceLenient(name, static_cast<int64_t>(equals), true);
      const int64_t value_length =
          NSquemot::UrlDecodeInPlaceLenient(value, static_cast<int64_t>(raw.size() - equals - 1), true);
      items.push_back({std::string_view(name, static_cast<std::size_t>(name_length)),
                       std::string_view(value, static_cast<std::size_t>(value_length)), false});
    }
    start = end + 1;
  }
  DecodeClauseUrl(clauses.where_url);
  DecodeClauseUrl(clauses.sort_url);
  DecodeClauseUrl(clauses.page_url);

  // Each name counts once, with the value of its first occurrence.
  std::vector<uint32_t> order(items.size());
  // Sorting positions instead of items keeps the items in query order for the walk, and puts equal
  // names side by side, which spares comparing every pair.
  std::iota(order.begin(), order.end(), 0U);
  // By name, then by position: the first of equal names comes first.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int compared = items[a].name.compare(items[b].name);
    return compared < 0 || (compared == 0 && a < b);
  });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (items[order[i]].name == items[order[i - 1]].name) items[order[i]].repeated = true;
  }

  ClauseBuilder builder(service, clauses, failed);
  // One allocation each: a UTF-16 text has no more units than its bytes.
  std::size_t longest_name = 0;
  std::size_t longest_value = 0;
  for (const ClauseItem& item : items) {
    longest_name = std::max(longest_name, item.name.size());
    longest_value = std::max(longest_value, item.value.size());
  }
  std::u16string name;
  std::u16string value;
  name.reserve(longest_name);
  value.reserve(longest_value);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].repeated) continue;
    name.clear();
    value.clear();
    NSquemot::AppendUtf16(name, items[i].name);
    NSquemot::AppendUtf16(value, items[i].value);
    if (!builder.Item(name, value, items[i].name)) return false;
  }
  return builder.Finish();
}

}  // namespace vantorel

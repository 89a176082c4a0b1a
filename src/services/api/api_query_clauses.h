#pragma once
// The SQL pieces a service's templates put into their queries, made from the
// filter, sort and page items of a call's URL query: a condition without
// WHERE, an ordering without ORDER BY, a paging text, and the three groups
// of query items as the caller wrote them, URL-decoded.
//
// Field names come from the service's query parts and are written as their
// SQL expressions. Values become SQL literals: a numeric field takes only
// -?[0-9]+(.[0-9]+)?, a text value is quoted with its apostrophes doubled and
// may hold no control character. The condition's parentheses are balanced,
// so a caller cannot close a parenthesis of the template around it.
#include <string>

namespace vantorel {

class HttpRequest;
class SoapService;

struct ApiQueryClauses {
  std::u16string where;
  std::u16string sort;
  std::u16string page;
  std::u16string where_url;
  std::u16string sort_url;
  std::u16string page_url;
  bool paging = false;  // some page item was given

  void Clear();
};

// Reads the items of the request's raw query in their order, each name once
// with the value of its first occurrence, into `clauses` (cleared first).
// False with `failed` set to the parameter name or value that cannot be used.
// A request without a query leaves every text empty.
[[nodiscard]] bool BuildApiQueryClauses(const SoapService& service, const HttpRequest& request,
                                        ApiQueryClauses& clauses, std::u16string& failed);

}  // namespace vantorel

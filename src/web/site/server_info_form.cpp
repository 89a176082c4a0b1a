/*
 * Picks the reply format by parsing the query, then testing one parameter.
 */
#include "web/site/server_info_form.h"

#include <strings.h>

#include "web/request/http_request.h"

namespace vantorel {

bool WantsServerInfoJson(HttpRequest& request) {
  (void)request.ParseQuery();
  const char* output = request.Param("output");
  // "XML" compares as 0, giving false; "text" gives true.
  return output != nullptr && strcasecmp(output, "xml") != 0;
}

}  // namespace vantorel

/*
 * Gives outgoing calls the received headers and cookies of one request and lets them add header
 * lines to its answer.
 */
#include "web/request/request_client_owner.h"

namespace vantorel {

std::vector<std::pair<std::string_view, std::string_view>> RequestClientOwner::ReceivedHeaders() const {
  // The pairs are views of the request's texts, so they must not outlive it.
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  headers.reserve(request_.headers.size());
  for (const HeaderField& field : request_.headers) headers.emplace_back(field.name, field.value);
  return headers;
}

std::vector<std::pair<std::string_view, std::string_view>> RequestClientOwner::ReceivedCookies() const {
  return request_.request_cookies;
}

void RequestClientOwner::AddAnswerHeaderLine(std::string line) { request_.output_header_lines.insert(std::move(line)); }

}  // namespace vantorel

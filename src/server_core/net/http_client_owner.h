#pragma once
// What the outgoing HTTP client needs of the request being served on whose
// behalf it runs: the headers and cookies that request received, and a way
// to add header lines to that request's own answer. The web server's
// request record implements it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

class HttpClientOwner {
 public:
  virtual ~HttpClientOwner() = default;

  // Every received header (name as received, value), in arrival order.
  virtual std::vector<std::pair<std::string_view, std::string_view>> ReceivedHeaders() const = 0;
  // Every received cookie (name, value), in arrival order.
  virtual std::vector<std::pair<std::string_view, std::string_view>> ReceivedCookies() const = 0;
  // Adds a complete header line ("Name: value") to the owner's answer; the
  // same text twice is kept once.
  virtual void AddAnswerHeaderLine(std::string line) = 0;
};

}  // namespace vantorel

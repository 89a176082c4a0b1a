#pragma once
// A site with a fixed clock (Sun, 06 Nov 1994 08:49:37 GMT) and a MIME table
// that knows pdf and txt.
#include <memory>
#include <string>

#include "web/response/response_site.h"

namespace vantorel {

inline constexpr int64_t kFixedNow = 784111777;
inline constexpr char kFixedDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

class FixedSite : public ResponseSite {
 public:
  int64_t Now() const override { return kFixedNow; }
  std::shared_ptr<const std::string> FindMimeType(std::u16string_view extension) const override {
    if (extension == u"pdf" || extension == u"PDF") return pdf_;
    if (extension == u"txt") return text_;
    return nullptr;
  }

 private:
  std::shared_ptr<const std::string> pdf_ = std::make_shared<const std::string>("application/pdf");
  std::shared_ptr<const std::string> text_ = std::make_shared<const std::string>("text/plain");
};

}  // namespace vantorel

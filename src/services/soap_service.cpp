#include "services/soap_service.h"

#include "services/service_instance.h"

namespace vantorel {

std::u16string_view SoapServiceEntry::RelativePath() const {
  const std::u16string_view path = path_;
  const size_t skip = instance_.WebRoot().size();
  return skip >= path.size() ? std::u16string_view() : path.substr(skip);
}

}  // namespace vantorel

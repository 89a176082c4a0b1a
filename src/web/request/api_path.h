#pragma once
// What a service call's path names: a service, a table, a form or a protocol
// and the called object's name, or, for a version-2 path ("api/2.0/..."), the
// name and the path segments behind it. A parsed path is referred to, never
// written into: the name and the segments are views, and the path must
// outlive the object. A name given with `copy` is owned.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

inline constexpr uint8_t kApiNone = 0;
inline constexpr uint8_t kApiService = 1;
inline constexpr uint8_t kApiTable = 2;
inline constexpr uint8_t kApiForm = 4;
inline constexpr uint8_t kApiVersion2 = 8;
inline constexpr uint8_t kApiProtocol = 128;

class ApiPath {
 public:
  // Classifies `path` (behind the zone prefix; it begins with the SOAP prefix
  // or "api/"). A path with one "/" only gets neither kind nor name.
  explicit ApiPath(std::u16string_view path);
  ApiPath(uint8_t kind, std::u16string_view name, bool copy);
  ApiPath(const ApiPath&) = delete;
  ApiPath& operator=(const ApiPath&) = delete;

  // Keeps the high bits of the status and stores the low 4 of `code`.
  void SetStatus(uint8_t code) { status_ = static_cast<uint8_t>((status_ & 0xF0) | (code & 0x0F)); }

  bool owned() const { return owned_; }
  uint8_t status() const { return status_; }
  uint8_t kind() const { return kind_; }
  std::u16string_view name() const { return name_; }
  const std::vector<std::u16string_view>& segments() const { return segments_; }

 private:
  bool owned_ = false;
  uint8_t status_ = 0;
  uint8_t kind_ = kApiNone;
  std::u16string owned_name_;
  std::u16string_view name_;
  std::vector<std::u16string_view> segments_;
};

}  // namespace vantorel

#include "server_core/statistics/intern_pool.h"

#include <algorithm>
#include <functional>
#include <string>

namespace vantorel {

// The roll-over interns every service and document-type name each hour: the
// library's hash of the text's bytes, several bytes a step, where a table
// CRC takes one.
std::size_t InternPool::TextHash::operator()(std::u16string_view text) const {
  return std::hash<std::u16string_view>{}(text);
}

const char16_t* InternPool::InternString(const char16_t* name) {
  if (name == nullptr) return nullptr;
  return InternString(std::u16string_view(name));
}

const char16_t* InternPool::InternString(std::u16string_view text) {
  // Names repeat far more often than they are new: a pooled name costs one
  // lookup and no allocation. Entries stay for the pool's life, so the
  // address found stays valid after the spin word is let go.
  lock_.Lock();
  const auto found = texts_.find(text);
  const char16_t* pooled_already = found != texts_.end() ? found->data() : nullptr;
  lock_.Unlock();
  if (pooled_already != nullptr) return pooled_already;

  // The buffer is made before the spin word is taken; a lost race frees it.
  const std::size_t units = std::max(kInternBufferUnits, text.size() + 1);
  std::unique_ptr<char16_t[]> buffer(new char16_t[units]());
  std::copy(text.begin(), text.end(), buffer.get());
  const std::u16string_view pooled(buffer.get(), text.size());

  lock_.Lock();
  const auto [entry, inserted] = texts_.insert(pooled);
  if (inserted) buffers_.push_back(std::move(buffer));
  const char16_t* answer = entry->data();
  lock_.Unlock();
  return answer;
}

std::size_t InternPool::Count() {
  lock_.Lock();
  const std::size_t count = texts_.size();
  lock_.Unlock();
  return count;
}

}  // namespace vantorel

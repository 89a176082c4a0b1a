#pragma once
// The delivery-report entries by provider and inner key, in one chained hash
// table. A report is matched with two dependent reads, the bucket and its
// first entry, where a std::unordered_map reads the bucket, the node before
// the bucket's first and that first node; the look-up runs under the store's
// read hold, so the reads of consecutive look-ups cannot overlap and each
// one counts in full. Entries keep their hash, so a chain is walked and the
// table grown without hashing again. Not synchronised: the store's lock
// words guard it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

class SMSMessage;

class SmsReportTable {
 public:
  SmsReportTable() = default;
  // Frees the chains link by link (see Clear).
  ~SmsReportTable() { Clear(); }
  SmsReportTable(const SmsReportTable&) = delete;
  SmsReportTable& operator=(const SmsReportTable&) = delete;

  // The message of (provider, reference, phone) with the key's `hash`, or
  // null.
  SMSMessage* Find(size_t hash, int64_t provider, int64_t reference, std::string_view phone) const {
    if (buckets_.empty()) return nullptr;
    for (const Entry* entry = buckets_[Slot(hash)].get(); entry != nullptr; entry = entry->next.get()) {
      if (entry->hash == hash && entry->reference == reference && entry->provider == provider &&
          entry->phone == phone) {
        return entry->message;
      }
    }
    return nullptr;
  }
  // Adds the entry, or points an existing one at `message`.
  void Set(size_t hash, int64_t provider, int64_t reference, std::string_view phone, SMSMessage* message);
  // False when absent.
  bool Erase(size_t hash, int64_t provider, int64_t reference, std::string_view phone);
  void Clear();
  size_t size() const { return size_; }

 private:
  struct Entry {
    size_t hash = 0;
    int64_t reference = 0;
    int64_t provider = 0;
    std::string phone;
    SMSMessage* message = nullptr;
    std::unique_ptr<Entry> next;
  };
  // Fibonacci hashing over the whole hash: the CRC's low bits alone follow
  // the key's bits linearly.
  size_t Slot(size_t hash) const { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_); }
  void Grow();

  std::vector<std::unique_ptr<Entry>> buckets_;
  unsigned shift_ = 64;
  size_t size_ = 0;
};

}  // namespace vantorel

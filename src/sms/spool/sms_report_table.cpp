/*
 * Adds, repoints and removes entries in a chained hash table whose bucket count is a power of two.
 * Each bucket owns its first entry and each entry the next, so relinking a chain is a transfer of
 * ownership. The bucket array and the shift must change together, because the slot of a hash is
 * computed from the shift.
 */
#include "sms/spool/sms_report_table.h"

#include <utility>

namespace vantorel {

void SmsReportTable::Set(size_t hash, int64_t provider, int64_t reference, std::string_view phone,
                         SMSMessage* message) {
  // This comes before the bucket is chosen, since Grow replaces the array that head refers to.
  // With 16 entries in 16 buckets the next call doubles the table, even if it only repoints an
  // entry.
  if (buckets_.empty() || size_ >= buckets_.size()) Grow();
  std::unique_ptr<Entry>& head = buckets_[Slot(hash)];
  for (Entry* entry = head.get(); entry != nullptr; entry = entry->next.get()) {
    if (entry->hash == hash && entry->reference == reference && entry->provider == provider && entry->phone == phone) {
      entry->message = message;
      return;
    }
  }
  auto added = std::make_unique<Entry>();
  added->hash = hash;
  added->reference = reference;
  added->provider = provider;
  added->phone = std::string(phone);
  added->message = message;
  added->next = std::move(head);
  head = std::move(added);
  ++size_;
}

bool SmsReportTable::Erase(size_t hash, int64_t provider, int64_t reference, std::string_view phone) {
  if (buckets_.empty()) return false;
  // The link is the owning pointer itself, bucket head or next, so the first entry needs no
  // special case.
  for (std::unique_ptr<Entry>* link = &buckets_[Slot(hash)]; *link != nullptr; link = &(*link)->next) {
    Entry& entry = **link;
    if (entry.hash == hash && entry.reference == reference && entry.provider == provider && entry.phone == phone) {
      *link = std::move(entry.next);  // frees the entry
      --size_;
      return true;
    }
  }
  return false;
}

void SmsReportTable::Clear() {
  // Chains are freed link by link: a long one (keys whose hashes meet)
  // cannot exhaust the stack as nested destructors would.
  for (std::unique_ptr<Entry>& head : buckets_) {
    while (head != nullptr) head = std::move(head->next);
  }
  buckets_.clear();
  shift_ = 64;
  size_ = 0;
}

void SmsReportTable::Grow() {
  // Twice the buckets (16 at first); every entry moves to its new chain.
  const unsigned bits = buckets_.empty() ? 4 : 64 - shift_ + 1;
  std::vector<std::unique_ptr<Entry>> old = std::move(buckets_);
  buckets_ = std::vector<std::unique_ptr<Entry>>(size_t{1} << bits);
  // Set before the entries move, as Slot reads it: 16 buckets give shift 60, and the next growth
  // gives 5 bits and shift 59.
  shift_ = 64 - bits;
  for (std::unique_ptr<Entry>& head : old) {
    while (head != nullptr) {
      std::unique_ptr<Entry> moved = std::move(head);
      // The rest of the chain goes back to head before next is overwritten below.
      head = std::move(moved->next);
      std::unique_ptr<Entry>& target = buckets_[Slot(moved->hash)];
      moved->next = std::move(target);
      target = std::move(moved);
    }
  }
}

}  // namespace vantorel

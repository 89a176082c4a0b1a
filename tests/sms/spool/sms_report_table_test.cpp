// The report entries' hash table: entries told apart by every part of their
// key within one chain, replaced, erased from any place in a chain, kept
// across growth, and cleared.
#include "sms/spool/sms_report_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sms/sms_message.h"
#include "sms/sms_spooler.h"

namespace vantorel {
namespace {

struct ReportTableCase {
  int64_t provider;
  int64_t reference;
  const char* phone;
};

// Keys that differ in one part each, all given the same hash: one chain
// holds them, so only the comparison tells them apart.
constexpr ReportTableCase kReportTableChain[] = {
    {1, 7, "+420600000001"},  // the first
    {2, 7, "+420600000001"},  // another provider
    {1, 8, "+420600000001"},  // another reference
    {1, 7, "+420600000002"},  // another number
    {1, 7, "+42060000000"},   // a prefix of the first number
    {1, 7, ""},               // no number
};

TEST(SmsReportTable, KeysInOneChainAreToldApartReplacedAndErasedAnywhere) {
  SmsReportTable table;
  // One message per key, and a spare that every key points at first.
  std::vector<std::unique_ptr<SMSMessage>> messages;
  for (size_t i = 0; i <= std::size(kReportTableChain); ++i) messages.push_back(std::make_unique<SMSMessage>(nullptr));
  SMSMessage* spare = messages.back().get();
  for (const auto& [provider, reference, phone] : kReportTableChain) table.Set(42, provider, reference, phone, spare);
  size_t index = 0;
  for (const auto& [provider, reference, phone] : kReportTableChain) {
    table.Set(42, provider, reference, phone, messages[index++].get());  // replaces the spare
  }
  EXPECT_EQ(table.size(), std::size(kReportTableChain));
  index = 0;
  for (const auto& [provider, reference, phone] : kReportTableChain) {
    SCOPED_TRACE(index);
    EXPECT_EQ(table.Find(42, provider, reference, phone), messages[index++].get());
    EXPECT_EQ(table.Find(43, provider, reference, phone), nullptr) << "another hash is another key";
  }
  // Erased from the middle, the end and the start of the chain.
  for (const size_t erased : {size_t{3}, size_t{0}, std::size(kReportTableChain) - 1}) {
    const ReportTableCase& key = kReportTableChain[erased];
    EXPECT_TRUE(table.Erase(42, key.provider, key.reference, key.phone));
    EXPECT_FALSE(table.Erase(42, key.provider, key.reference, key.phone));
    EXPECT_EQ(table.Find(42, key.provider, key.reference, key.phone), nullptr);
  }
  EXPECT_EQ(table.size(), std::size(kReportTableChain) - 3);
  EXPECT_EQ(table.Find(42, 2, 7, "+420600000001"), messages[1].get());
  EXPECT_EQ(table.Find(42, 1, 7, "+42060000000"), messages[4].get());
  for (auto& message : messages) message->UnlockWrite();
}

TEST(SmsReportTable, EntriesSurviveGrowthAndClear) {
  SmsReportTable table;
  SMSMessage message(nullptr);
  EXPECT_EQ(table.Find(1, 1, 1, "+420600000001"), nullptr) << "an empty table";
  EXPECT_FALSE(table.Erase(1, 1, 1, "+420600000001"));
  // Many more entries than the first buckets, with the store's own hash.
  constexpr int kEntries = 5000;
  const auto key_of = [](int i) { return SmsReportKey{i % 256, "+4206" + std::to_string(10000000 + i / 256)}; };
  for (int i = 0; i < kEntries; ++i) {
    const SmsReportKey key = key_of(i);
    table.Set(SmsReportKeyHash{}(key), i % 3, key.reference, key.phone, &message);
  }
  EXPECT_EQ(table.size(), static_cast<size_t>(kEntries));
  int found = 0;
  for (int i = 0; i < kEntries; ++i) {
    const SmsReportKey key = key_of(i);
    found += table.Find(SmsReportKeyHash{}(key), i % 3, key.reference, key.phone) == &message;
    EXPECT_EQ(table.Find(SmsReportKeyHash{}(key), i % 3 + 1, key.reference, key.phone), nullptr);
  }
  EXPECT_EQ(found, kEntries);
  table.Clear();
  EXPECT_EQ(table.size(), 0U);
  EXPECT_EQ(table.Find(SmsReportKeyHash{}(key_of(0)), 0, 0, key_of(0).phone), nullptr);
  table.Set(SmsReportKeyHash{}(key_of(0)), 0, 0, key_of(0).phone, &message);
  EXPECT_EQ(table.Find(SmsReportKeyHash{}(key_of(0)), 0, 0, key_of(0).phone), &message) << "usable after a clear";
  message.UnlockWrite();
}

}  // namespace
}  // namespace vantorel

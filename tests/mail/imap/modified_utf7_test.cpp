// Mailbox names as servers list them: modified UTF-7 and the hierarchy
// delimiter, decoded into the names the mail store keeps.
#include "mail/imap/modified_utf7.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vantorel {
namespace {

struct DecodeNameCase {
  const char* server_name;
  char delimiter;
  std::u16string decoded;
  std::size_t length;
};

TEST(MailboxNameDecodingTest, DecodesSegmentsEscapesAndDelimiters) {
  const DecodeNameCase cases[] = {
      {"Ko&AWE-", '/', u"/Ko\u0161", 4},                   // one Czech letter
      {"&AWEBfg-", '/', u"/\u0161\u017E", 3},              // two letters, one segment
      {"&AQ0BWQF+-rn", '/', u"/\u010D\u0159\u017Ern", 6},  // three letters, then ASCII
      {"Tom &- Jerry", '/', u"/Tom & Jerry", 12},          // "&-" is '&'
      {"&-", '/', u"/&", 2},
      {"&A,8-", '/', u"/\u03FF", 2},  // ',' stands for '/' in the segment
      {"INBOX.Sent", '.', u"/INBOX/Sent", 11},
      {"INBOX.Ko&AWE-.2024", '.', u"/INBOX/Ko\u0161/2024", 15},
      {"INBOX/Sent", '/', u"/INBOX/Sent", 11},
      {"/Shared/Team", '/', u"/Shared/Team", 12},  // begins with its delimiter
      {".Hidden.Old", '.', u"/Hidden/Old", 11},
      {"INBOX.Sent", '\0', u"/INBOX.Sent", 11},  // delimiter not known yet
      {"/x", '\0', u"//x", 3},
      {"A/B.C", '.', u"/A/B/C", 6},               // a '/' in a dotted name stays
      {"Tom & Jerry", '/', u"/Tom & Jerry", 12},  // a lone '&' stays
      {"Ko&AWE", '/', u"/Ko&AWE", 7},             // no closing '-'
      {"&", '/', u"/&", 2},
      {"a&*!-b", '/', u"/a&*!-b", 7},         // not Base64
      {"&A-", '/', u"/&A-", 4},               // six bits are no unit
      {"&AWF-", '/', u"/&AWF-", 6},           // leftover bits not zero
      {"&AWE-&bad", '/', u"/\u0161&bad", 6},  // a good segment, then a lone '&'
      {"", '/', u"/", 1},
  };
  for (const DecodeNameCase& row : cases) {
    const std::u16string decoded = DecodeMailboxName(row.server_name, row.delimiter);
    EXPECT_EQ(decoded, row.decoded) << row.server_name;
    EXPECT_EQ(decoded.size(), row.length) << row.server_name;
  }
}

TEST(MailboxNameDecodingTest, EncodesWhatTheDecoderReadsBack) {
  const struct {
    std::u16string name;
    const char* encoded;
  } cases[] = {
      {u"Ko\u0161", "Ko&AWE-"},
      {u"Odeslan\u00E1 po\u0161ta", "Odeslan&AOE- po&AWE-ta"},
      {u"Tom & Jerry", "Tom &- Jerry"},
      {u"\u03FF", "&A,8-"},
      {u"\u010D\u0159\u017E", "&AQ0BWQF+-"},
      {u"tab\there", "tab&AAk-here"},  // control characters are encoded too
  };
  for (const auto& row : cases) {
    EXPECT_EQ(EncodeModifiedUtf7(row.name), row.encoded);
    EXPECT_EQ(DecodeModifiedUtf7(row.encoded), row.name) << row.encoded;
  }
}

// Names of letters outside ASCII, '&', '/', ASCII and surrogate pairs, in
// runs of every length.
std::u16string GenerateUtf7TestName(std::mt19937& random) {
  static constexpr char16_t kUnits[] = {u'a',   u'Z',   u'0',   u' ',   u'&',   u'/',   u'-',   u'+',   u',',  u'.',
                                        0x0161, 0x017E, 0x010D, 0x00E1, 0x00FF, 0x03FF, 0xFFFD, 0x4E2D, 0x0000};
  std::uniform_int_distribution<int> length_of(0, 24);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kUnits)));
  std::u16string name;
  const int length = length_of(random);
  for (int i = 0; i < length; ++i) {
    const int choice = pick(random);
    if (choice == static_cast<int>(std::size(kUnits))) {
      name += u"\U0001F600";  // a surrogate pair
    } else {
      name.push_back(kUnits[choice]);
    }
  }
  return name;
}

TEST(MailboxNameDecodingTest, DecodingTheEncodingGivesEveryNameBack) {
  std::mt19937 random(20261216);
  for (int i = 0; i < 10000; ++i) {
    const std::u16string name = GenerateUtf7TestName(random);
    const std::string encoded = EncodeModifiedUtf7(name);
    for (const char c : encoded) ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "encoded names are printable ASCII";
    ASSERT_EQ(DecodeModifiedUtf7(encoded), name) << encoded;
  }
}

}  // namespace
}  // namespace vantorel

/*
 * Checks message tables from their text to the lookup, and the message-compiler file written from
 * them. ParseMessageTable turns text into messages and facilities; LoadMessageTable reads the file
 * named after a registered language and replaces the current table only if the file is readable
 * and holds no refused number. GetMessageTables hands out shared snapshots that outlive an unload.
 * Languages and tables are kept for the whole process, so the tests use language names of their
 * own.
 */
#include "foundation/log/message_table.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/log/message_compiler_file.h"
#include "foundation/text/utf.h"
#include "log_test_support.h"

namespace NSquemot {
namespace {

using test_support::FixtureTable;
using vantorel::test_support::ReadFile;
using vantorel::test_support::TemporaryDirectory;

struct ExpectedMessage {
  uint32_t id;
  const char* text;  // null: the id must be absent
  uint8_t severity;
};

// Just the ids listed in messages are looked up; further entries in the parsed table would go
// unnoticed.
struct ParseCase {
  const char* name;
  const char* content;
  std::vector<ExpectedMessage> messages;
};

TEST(MessageTable, ParsesMessageSections) {
  // An id line stores the message before it and opens a new one; the lines up to the next id
  // become its text, joined by line feeds. A message without a severity line is a success, and an
  // unknown word such as bogus gives information. Before the first id, a severity or a line with
  // an equals sign carries over to the first message, while a plain line is dropped.
  const ParseCase cases[] = {
      {"two text lines, then a message without text",
       "[MESSAGES]\nid=5\nseverity=Warning\nfirst line\nsecond line\nid=6\n",
       {{5, "first line\nsecond line", kSeverityWarning}, {6, "", kSeveritySuccess}}},
      {"comment cuts a text line and a whole line",
       "[Messages]\n# heading\nid=7\nabc # not text\n",
       {{7, "abc", kSeveritySuccess}}},
      {"severity words",
       "[Messages]\nid=1\nseverity=information\nid=2\nseverity= info \nid=3\nseverity=AuditFailure\n"
       "id=4\nseverity=auditsuccess\nid=5\nseverity=error\nid=6\nseverity=bogus\n",
       {{1, "", kSeverityInformation},
        {2, "", kSeverityInformation},
        {3, "", kSeverityAuditFailure},
        {4, "", kSeverityAuditSuccess},
        {5, "", kSeverityError},
        {6, "", kSeverityInformation}}},
      {"text and severity before the first id belong to the first message",
       "[Messages]\nseverity=error\nignored without equals\nkey=value\nid=9\nnine\n",
       {{9, "key=value\nnine", kSeverityError}}},
      {"lines before any section and in other sections are ignored",
       "id=1\nstray\n[Other]\n[Messages]\nid=2\ntwo\n",
       {{1, nullptr, 0}, {2, "two", kSeveritySuccess}}},
      {"CR LF endings, blanks, a later definition replaces, id 0 is never stored",
       "[messages]\r\n  id = 8 \r\n\tindented text  \r\nid=8\r\nsecond\r\nid=0\r\nzero\r\n",
       {{8, "second", kSeveritySuccess}, {0, nullptr, 0}}},
      {"a pending message takes lines with two equals signs as text, or as its id",
       "[Messages]\nid=3\na=b=c\nid=4=5\n",
       {{3, "a=b=c", kSeveritySuccess}, {4, "", kSeveritySuccess}}},
      {"a section switch stores the pending message and clears the text",
       "[Messages]\nid=11\neleven\n[Facilities]\n[Messages]\nid=12\n",
       {{11, "eleven", kSeveritySuccess}, {12, "", kSeveritySuccess}}},
  };
  for (const auto& c : cases) {
    LanguageTables tables = ParseMessageTable(c.content);
    for (const auto& m : c.messages) {
      const MessageEntry* entry = tables.Find(m.id);
      if (m.text == nullptr) {
        EXPECT_EQ(entry, nullptr) << c.name << " id " << m.id;
        continue;
      }
      ASSERT_NE(entry, nullptr) << c.name << " id " << m.id;
      EXPECT_EQ(entry->text, m.text) << c.name << " id " << m.id;
      EXPECT_EQ(entry->severity, m.severity) << c.name << " id " << m.id;
    }
  }
}

TEST(MessageTable, ParsesFacilities) {
  // 101=A=B has two equals signs and is dropped like noequals, and the later name for 200 replaces
  // the earlier one.
  LanguageTables tables = ParseMessageTable("[Facilities]\n100 = Core\n101=A=B\nnoequals\n200=Db\n200=Database\n");
  EXPECT_EQ(tables.facilities, (std::map<int32_t, std::string>{{100, "Core"}, {200, "Database"}}));
}

TEST(MessageTable, RefusesNumbersOutsideTheIdRange) {
  // "--9223372036854775808" is the lowest 64-bit number behind a second sign:
  // negating it overflowed.
  LanguageTables tables = ParseMessageTable(
      "[Facilities]\n--9223372036854775808 = Overflow\n-1 = Negative\n4294967396 = Wrapped\n429497 = TooLarge\n"
      "429496 = Last\n100 = Core\n"
      "[Messages]\nid=5\nfive\nid=--9223372036854775808\nseverity=error\nkey=lost\nlost\nid=6\nsix\n"
      "id=-1\nid=4294967296\nid=99999999999999999999\nid=4294967295\nlast\n");
  // Four facility and four message numbers are refused. 429496 is the last facility because 429496
  // * 10000 still fits 32 bits and 429497 * 10000 does not; 4294967396 is 2^32 + 100 and, cut to
  // 32 bits, would have renamed facility 100.
  EXPECT_EQ(tables.refused_numbers, 8u);
  EXPECT_EQ(tables.facilities, (std::map<int32_t, std::string>{{100, "Core"}, {429496, "Last"}}));
  const std::pair<uint32_t, const char*> kept[] = {{5, "five"}, {6, "six"}, {4294967295u, "last"}};
  // The lines after a refused id go with it: neither its severity nor its text reaches message 5
  // or 6, so both must be successes with one line of text.
  EXPECT_EQ(tables.messages.size(), std::size(kept));
  for (const auto& [id, text] : kept) {
    const MessageEntry* entry = tables.Find(id);
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(entry->text, text) << id;
    EXPECT_EQ(entry->severity, kSeveritySuccess) << id;
  }
  EXPECT_EQ(ParseMessageTable("[Facilities]\n100=Core\n[Messages]\nid=+7\n").refused_numbers, 0u);
}

TEST(MessageTable, LoadRefusesATableHoldingANumberOutsideTheIdRange) {
  TemporaryDirectory dir;
  uint8_t language = test_support::LoadFixtureLanguage("refusedtest", dir);
  auto tables = GetMessageTables(language);
  ASSERT_TRUE(tables);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // load reads it.
  std::ofstream(dir / "refusedtest.msg", std::ios::trunc) << "[Messages]\nid=1000001\nnew\nid=--9223372036854775808\n";
  EXPECT_EQ(LoadMessageTable(language, dir.path() + "/"), kMessageTableNumberOutOfRange);
  // The same pointer as before: one refused number rejects the whole file, the good entry 1000001
  // included.
  EXPECT_EQ(GetMessageTables(language), tables);
  UnloadMessageTables();
}

TEST(MessageTable, RegistersLanguagesOnce) {
  uint8_t first = RegisterMessageLanguage("registry-one");
  uint8_t second = RegisterMessageLanguage("registry-two");
  EXPECT_NE(first, second);
  EXPECT_EQ(RegisterMessageLanguage("registry-one"), first);
  EXPECT_STREQ(MessageLanguageName(second), "registry-two");
  EXPECT_EQ(MessageLanguageName(254), nullptr);
  // Registering a name gives it a number but loads no table.
  EXPECT_FALSE(HasMessageTable(first));
}

TEST(MessageTable, LoadKeepsTheOldTableWhenTheFileIsMissing) {
  TemporaryDirectory dir;
  uint8_t language = RegisterMessageLanguage("loadtest");
  EXPECT_EQ(LoadMessageTable(language, dir.path() + "/"), kMessageTableUnreadable);
  EXPECT_FALSE(HasMessageTable(language));

  std::ofstream(dir / "loadtest.msg") << FixtureTable();
  ASSERT_EQ(LoadMessageTable(language, dir.path() + "/"), 0u);
  auto tables = GetMessageTables(language);
  ASSERT_TRUE(tables);
  ASSERT_NE(tables->Find(1000104), nullptr);
  EXPECT_EQ(tables->Find(1000104)->text, "Souborovy log se nepodarilo otevrit.");
  EXPECT_EQ(tables->Find(1000104)->severity, kSeverityWarning);

  std::filesystem::remove(dir / "loadtest.msg");
  EXPECT_EQ(LoadMessageTable(language, dir.path() + "/"), kMessageTableUnreadable);
  // The earlier table stays in use when its file has gone, shown by the identical pointer.
  EXPECT_EQ(GetMessageTables(language), tables);

  UnloadMessageTables();
  EXPECT_FALSE(HasMessageTable(language));
  // A snapshot taken before the unload stays readable.
  EXPECT_EQ(tables->Find(1000001)->text, "Aplikace byla spustena.");
}

// Joins byte pairs low byte first, so 4D 00 becomes M; an odd last byte is ignored. Without the
// casts to unsigned char, a low byte of 0x80 or more could be negative, and its sign extension
// would spoil the high half.
std::string Utf16LeToUtf8(const std::string& bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
  return ToUtf8(units);
}

TEST(MessageCompilerFile, WritesTheHeaderAndMessagesAsUtf16LittleEndian) {
  TemporaryDirectory dir;
  // Index 1 writes English and every other index Czech; which index a new
  // name gets depends on what the process registered before.
  std::string name = "mcczech";
  uint8_t language = RegisterMessageLanguage(name);
  if (language == 1) {
    name = "mcczech2";
    // The second name gets another number, as 1 is already taken by the first.
    language = RegisterMessageLanguage(name);
  }
  std::ofstream(dir / (name + ".msg"))
      << "[Facilities]\n100=Core\n[Messages]\nid=1000002\nseverity=info\nAplikace byla ukoncena.\n"
         "id=1000001\nZadny text? Ne: dva\nradky\nid=1000108\nseverity=error\nid=5000000\nseverity=auditsuccess\n";
  ASSERT_EQ(LoadMessageTable(language, dir.path() + "/"), 0u);
  ASSERT_EQ(WriteMessageCompilerFile(language, dir.path() + "/"), 0u);

  std::string bytes = ReadFile(dir / (name + ".mc"));
  ASSERT_GE(bytes.size(), 2u);
  // The length 4 is given because the text holds zero bytes, at the first of which the constructor
  // would otherwise stop.
  EXPECT_EQ(bytes.substr(0, 4), std::string("M\0e\0", 4)) << "little-endian, no byte-order mark";
  // Messages come out in id order although the input starts with 1000002. Dividing by 10000 gives
  // facility and number: 1000108 becomes Core and 108 = 0x6c, while 5000000 gives 500 = 0x1f4,
  // which has no name in the input and gets Facility500. A message without text keeps an empty
  // line before %2%3.
  EXPECT_EQ(Utf16LeToUtf8(bytes),
            "MessageIdTypedef=DWORD\n\n"
            "SeverityNames=(\n\tSuccess=0x0\n\tInformational=0x1\n\tWarning=0x2\n\tError=0x3\n)\n\n"
            "FacilityNames=(\n\tCore=0x64\n\tFacility500=0x1f4\n)\n\n"
            "LanguageNames=(Czech=0x0405:czech)\n\n\n"
            "MessageId=0x1\nSeverity=Success\nFacility=Core\nLanguage=Czech\n"
            "%1\nZadny text? Ne: dva\nradky\n%2%3\n.\n"
            "MessageId=0x2\nSeverity=Informational\nFacility=Core\nLanguage=Czech\n"
            "%1\nAplikace byla ukoncena.\n%2%3\n.\n"
            "MessageId=0x6c\nSeverity=Error\nFacility=Core\nLanguage=Czech\n%1\n\n%2%3\n.\n"
            "MessageId=0x0\nSeverity=Success\nFacility=Facility500\nLanguage=Czech\n%1\n\n%2%3\n.\n");
}

TEST(MessageCompilerFile, SecondLanguageIsEnglish) {
  LanguageTables tables = ParseMessageTable("[Facilities]\n999=Fatal\n[Messages]\nid=9999999\nseverity=error\nX\n");
  // Building the text in memory lets the test pass index 1 directly, whatever is registered.
  // 9999999 splits into facility 999 and number 9999 = 0x270f.
  std::string text = BuildMessageCompilerText(tables, 1);
  EXPECT_NE(text.find("LanguageNames=(English=0x0409:english)\n\n\n"), std::string::npos);
  EXPECT_NE(text.find("MessageId=0x270f\nSeverity=Error\nFacility=Fatal\nLanguage=English\n"), std::string::npos);
}

TEST(MessageCompilerFile, FailsWithoutTableOrWritableFile) {
  TemporaryDirectory dir;
  uint8_t language = RegisterMessageLanguage("mcnotloaded");
  EXPECT_EQ(WriteMessageCompilerFile(language, dir.path() + "/"), kMessageCompilerWriteFailed);

  uint8_t loaded = test_support::LoadFixtureLanguage("mcloaded", dir);
  // A missing directory is not created; the next line writes the same table to an existing one, so
  // the failure here is due to the path.
  EXPECT_EQ(WriteMessageCompilerFile(loaded, dir.path() + "/missing/"), kMessageCompilerWriteFailed);
  EXPECT_EQ(WriteMessageCompilerFile(loaded, dir.path() + "/"), 0u);
}

}  // namespace
}  // namespace NSquemot

// uuid: the versions and their errors, with python3's hashlib and uuid
// module as the independent check.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QTextStream>
#include <cstdio>
#include <string>
#include <vector>

#include "actions/utility/utility_actions.h"
#include "support/action_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// Checks the uuid action against a table of replies and against python3 as a second
// implementation. Run sends one element as the plain user and returns the raw reply, and Values
// parses that reply into the list of UUID texts. The larger tests pass such lists, or the names
// they were made from, to UuidTestPython, which runs a script over them and returns its output
// lines for comparison.
class UuidActionTest : public ::testing::Test {
 protected:
  UuidActionTest() : users_(test_support::ActionUsers()) {
    host_.users = users_.get();
    EXPECT_TRUE(RegisterUtilityActions(host_.registry));
  }

  std::string Run(const QString& element) {
    test_support::ActionCaller caller(host_, users_->FindByKey(test_support::kPlainUser));
    std::string reply = caller.Run("<r>" + element + "</r>");
    EXPECT_TRUE(caller.result()) << "uuid never fails the request";
    return reply;
  }
  // An error reply has no value children and gives an empty list, so callers check the size before
  // they use an element.
  std::vector<std::string> Values(const QString& element) {
    QDomDocument document;
    const std::string reply = Run(element);
    EXPECT_TRUE(document.setContent(QString::fromStdString(reply))) << reply;
    std::vector<std::string> values;
    for (QDomElement value = document.documentElement().firstChildElement("value"); !value.isNull();
         value = value.nextSiblingElement("value")) {
      values.push_back(value.attribute("uuid").toStdString());
    }
    return values;
  }

  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
};

// Runs `script` with the system python3 over the lines of `input`; answers
// its output lines.
std::vector<std::string> UuidTestPython(const std::string& script, const std::string& input) {
  // Declared first so that it outlives the script, which opens both files by their paths.
  const test_support::TemporaryDirectory directory;
  const std::string script_file = directory.Write("check.py", script);
  const std::string input_file = directory.Write("input.txt", input);
  std::vector<std::string> lines;
  // Error output is joined to the normal output, so a Python traceback ends up in `lines` and its
  // last line shows in the failure message below.
  FILE* pipe = popen(("/usr/bin/python3 " + script_file + " " + input_file + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "python3 did not start";
    return lines;
  }
  std::string line;
  // Only text ended by a newline becomes an entry; an unfinished last line stays in `line`.
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  // pclose waits for the script to end and gives its exit status, which is not 0 after an uncaught
  // Python exception.
  EXPECT_EQ(pclose(pipe), 0) << (lines.empty() ? line : lines.back());
  return lines;
}

// Rows with a reply are compared as whole text, the others by count and format. They show the
// defaults: no version means 4, and a count of 0 or an unreadable one gives a single UUID. For
// version 3 an empty string attribute is a valid name, while a missing one is an error.
TEST_F(UuidActionTest, VersionsCountsAndErrors) {
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  const struct {
    const char* element;
    const char* reply;  // null: check the values
    std::size_t count;
    char version;  // the 13th digit
  } kCases[] = {
      {"<uuid version=\"2\"/>", "<uuid type=\"error\" detail=\"Nepodporovana verze UUID\"/>", 0, 0},
      {"<uuid version=\"six\"/>", "<uuid type=\"error\" detail=\"Nepodporovana verze UUID\"/>", 0, 0},
      {"<uuid version=\"\"/>", "<uuid type=\"error\" detail=\"Nepodporovana verze UUID\"/>", 0, 0},
      {"<uuid version=\"3\"/>", "<uuid type=\"error\" detail=\"Tato verze UUID vy6aduje atribut string\"/>", 0, 0},
      {"<uuid version=\"5\" count=\"4\"/>", "<uuid type=\"error\" detail=\"Tato verze UUID vy6aduje atribut string\"/>",
       0, 0},
      {"<uuid version=\"0\" count=\"2\"/>",
       "<uuid type=\"ok\"><value uuid=\"00000000-0000-0000-0000-000000000000\"/>"
       "<value uuid=\"00000000-0000-0000-0000-000000000000\"/></uuid>",
       0, 0},
      {"<uuid/>", nullptr, 1, '4'},
      {"<uuid count=\"0\"/>", nullptr, 1, '4'},
      {"<uuid count=\"x\" version=\"1\"/>", nullptr, 1, '1'},
      {"<uuid count=\"3\" version=\"4\"/>", nullptr, 3, '4'},
      {"<uuid version=\"5\" string=\"abc\" count=\"2\"/>", nullptr, 2, '5'},
      {"<uuid version=\"3\" string=\"\"/>", nullptr, 1, '3'},
  };
  for (const auto& test : kCases) {
    if (test.reply != nullptr) {
      EXPECT_EQ(Run(test.element), test.reply) << test.element;
      continue;
    }
    const std::vector<std::string> values = Values(test.element);
    ASSERT_EQ(values.size(), test.count) << test.element;
    for (const std::string& value : values) {
      ASSERT_EQ(value.size(), 36U) << value;
      // Index 14 is the first digit of the third group: 8 digits, a hyphen, 4 digits and a hyphen
      // come before it.
      EXPECT_EQ(value[14], test.version) << value;
      for (const std::size_t at : {8, 13, 18, 23}) EXPECT_EQ(value[at], '-') << value;
      // Upper-casing must change nothing, so the hex letters have to be capitals already.
      EXPECT_EQ(QString::fromStdString(value).toUpper().toStdString(), value);
    }
    const bool named = test.version == '3' || test.version == '5';
    if (named) EXPECT_EQ(values.front(), values.back()) << "a name gives one UUID";
    if (!named && values.size() > 1) EXPECT_NE(values.front(), values.back());
  }
}

// The names go from plain ASCII over accented letters to characters beyond U+FFFF, which take two
// UTF-16 units each. Hashing the UTF-8 bytes instead would give different digests.
TEST_F(UuidActionTest, NameVersionsAgreeWithHashlibOverUtf16) {
  const std::vector<QString> names = {QStringLiteral("abc"), QString::fromUtf8("Žluťoučký kůň úpěl"),
                                      QString::fromUtf8("emoji \xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E")};
  std::string input;
  std::vector<std::string> made;
  for (const QString& name : names) {
    // The script reads one name per line, so a name must not contain a newline. Its loops run in
    // the same order as these, name first and then version 3 before 5, because the two lists of
    // six are compared by position.
    input += name.toStdString() + "\n";
    for (const char* version : {"3", "5"}) {
      QDomDocument document;
      // The element is built through the DOM so that the name is escaped properly; the indent of
      // -1 keeps added whitespace out.
      QDomElement element = document.createElement("uuid");
      element.setAttribute("version", version);
      element.setAttribute("string", name);
      QString text;
      QTextStream stream(&text);
      element.save(stream, -1);
      const std::vector<std::string> values = Values(text);
      ASSERT_EQ(values.size(), 1U) << text.toStdString();
      made.push_back(values.front());
    }
  }
  // The digest is cut to 16 bytes, as SHA-1 gives 20, and then the version and variant bits are
  // set: for version 5 a byte 6 of 0xAB becomes 0x5B, and a byte 8 of 0xFF becomes 0xBF. The name
  // is hashed alone, without the namespace that uuid.uuid5 would put before it.
  const std::vector<std::string> expected = UuidTestPython(
      "import hashlib, sys, uuid\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    name = line.rstrip('\\n')\n"
      "    for version, digest in ((3, hashlib.md5), (5, hashlib.sha1)):\n"
      "        raw = bytearray(digest(name.encode('utf-16-le')).digest()[:16])\n"
      "        raw[6] = (raw[6] & 0x0F) | (version << 4)\n"
      "        raw[8] = (raw[8] & 0x3F) | 0x80\n"
      "        print(str(uuid.UUID(bytes=bytes(raw))).upper())\n",
      input);
  EXPECT_EQ(made, expected);
}

TEST_F(UuidActionTest, TimeAndRandomVersionsReadBackThroughTheUuidModule) {
  std::string input;
  // Each line starts with the version expected, which the script splits off and compares with the
  // one it reads from the UUID.
  for (const std::string& value : Values("<uuid version=\"1\" count=\"50\"/>")) input += "1 " + value + "\n";
  for (const std::string& value : Values("<uuid version=\"4\" count=\"50\"/>")) input += "4 " + value + "\n";
  // For version 1 also the node's multicast bit and the time against the
  // clock (within a minute).
  const std::vector<std::string> lines = UuidTestPython(
      "import sys, time, uuid\n"
      "for line in open(sys.argv[1]):\n"
      "    version, text = line.split()\n"
      "    u = uuid.UUID(text)\n"
      "    ok = u.version == int(version) and u.variant == uuid.RFC_4122\n"
      "    if u.version == 1:\n"
      "        seconds = (u.time - 0x01B21DD213814000) / 1e7\n"
      "        ok = ok and (u.node >> 40) & 1 == 1 and abs(seconds - time.time()) < 60\n"
      "    print('ok' if ok else 'bad ' + text)\n",
      input);
  ASSERT_EQ(lines.size(), 100U);
  for (const std::string& line : lines) EXPECT_EQ(line, "ok");
}

}  // namespace
}  // namespace vantorel

// encrypt, decrypt, cnthash and convert through the dispatcher. Expected
// values are made at test time by tools that share no code with the server
// (crypto_oracle.py: hashlib, hmac, zlib, crcmod, base64, urllib.parse,
// python3-jwt and the openssl command).
#include "actions/crypto/crypto_actions.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <QDomDocument>
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

#include "support/action_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// The UTF-16LE bytes of a text.
std::string Utf16Bytes(const QString& text) {
  return std::string(reinterpret_cast<const char*>(text.utf16()), static_cast<std::size_t>(text.size()) * 2);
}

// One action's reply element.
struct Outcome {
  std::string reply;
  bool result = false;  // the request's result flag
  std::string type;     // "ok" or "error"
  std::string detail;
  std::string value;  // the value attribute, else the content as the reply holds it
};

bool ParsesWithLibxml2(const std::string& text) {
  xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr) return false;
  xmlFreeDoc(document);
  return true;
}

class CryptoActionsTest : public ::testing::Test {
 protected:
  CryptoActionsTest() : users_(test_support::ActionUsers()) {
    host_.users = users_.get();
    EXPECT_TRUE(RegisterCryptoActions(host_.registry));
  }

  // Runs the action elements of `actions` as one request.
  std::string Run(const std::string& actions, bool& result) {
    test_support::ActionCaller caller(host_, users_->FindByKey(test_support::kPlainUser));
    std::string reply = caller.Run(QString::fromStdString("<request>" + actions + "</request>"));
    result = caller.result();
    return reply;
  }

  // Runs one action and reads its reply, which must parse.
  Outcome One(const std::string& action) {
    Outcome outcome;
    outcome.reply = Run(action, outcome.result);
    const std::string wrapped = "<r>" + outcome.reply + "</r>";
    EXPECT_TRUE(ParsesWithLibxml2(wrapped)) << outcome.reply;
    QDomDocument document;
    if (!document.setContent(QString::fromStdString(wrapped))) return outcome;
    const QDomElement element = document.documentElement().firstChildElement();
    outcome.type = element.attribute("type").toStdString();
    outcome.detail = element.attribute("detail").toStdString();
    if (element.hasAttribute("value")) {
      outcome.value = element.attribute("value").toStdString();
    } else {
      const std::size_t open = outcome.reply.find('>');
      const std::size_t close = outcome.reply.rfind("</");
      if (open != std::string::npos && close != std::string::npos && close > open) {
        outcome.value = outcome.reply.substr(open + 1, close - open - 1);
      }
    }
    return outcome;
  }

  // The value of a successful action.
  std::string Ok(const std::string& action) {
    const Outcome outcome = One(action);
    EXPECT_EQ(outcome.type, "ok") << action << " -> " << outcome.reply;
    EXPECT_TRUE(outcome.result) << action;
    return outcome.value;
  }

  // The oracle's answers, one a request (fields separated by tabs).
  static std::vector<std::string> Ask(const std::vector<std::string>& requests) {
    const test_support::TemporaryDirectory directory;
    std::string text;
    for (const std::string& request : requests) text += request + "\n";
    const std::string input = directory.Write("requests.txt", text);
    std::vector<std::string> lines;
    FILE* pipe = popen(("/usr/bin/python3 " VANTOREL_CRYPTO_ORACLE " < " + input + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "python3 did not start";
      return lines;
    }
    std::string line;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    EXPECT_EQ(pclose(pipe), 0) << (lines.empty() ? line : lines.back());
    EXPECT_EQ(lines.size(), requests.size()) << (lines.empty() ? line : lines.back());
    lines.resize(requests.size());
    return lines;
  }
  static std::string AskOne(const std::string& request) { return Ask({request}).front(); }

  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
};

// A key of `length` bytes the tests fit to a cipher themselves.
std::string KeyOf(std::size_t length) {
  std::string key;
  for (std::size_t i = 0; i < length; ++i) key.push_back(static_cast<char>(0x41 + i % 26));
  return key;
}

// The raw key or IV the server passes: cut to `length` or completed with
// zero bytes.
std::string Fit(const std::string& bytes, std::size_t length) {
  std::string fitted = bytes.substr(0, length);
  fitted.resize(length, '\0');
  return fitted;
}

TEST_F(CryptoActionsTest, EdgeCasesOfTheActions) {
  // A one-character key, three characters of data, nothing else: one
  // DES-EDE3-CBC block, no IV (which the cipher starts as zeros).
  const std::string block = Ok(R"(<encrypt key="k" data="abc"/>)");
  EXPECT_EQ(block.size(), 12u);
  const std::string expected =
      AskOne("encrypt\tdes-ede3-cbc\t" + HexOf(Fit("k", 24)) + "\t" + std::string(16, '0') + "\t0\t" + HexOf("abc"));
  EXPECT_EQ(block, AskOne("base64\t" + expected));
  EXPECT_EQ(Ok(R"(<encrypt key="k">abc</encrypt>)"), block) << "the content form answers the same text";
  EXPECT_EQ(One(R"(<encrypt key="k">abc</encrypt>)").reply, "<encrypt type=\"ok\">" + block + "</encrypt>");
  EXPECT_EQ(Ok(R"(<decrypt key="k" data=")" + block + R"("/>)"), "abc");

  // aes-128-cbc without padding: the data block and one block of zeros.
  const std::string sixteen = "0123456789abcdef";
  EXPECT_EQ(Ok(R"(<encrypt cipher="AES-128-CBC_np" key="k" init="i" output="hex" data=")" + sixteen + R"("/>)").size(),
            64u);

  // cnthash crc32 in hex: 8 digits, the least significant byte first.
  EXPECT_EQ(Ok(R"(<cnthash hash="crc32" output="hex" data="123456789"/>)"),
            AskOne("digest\tcrc32\t" + HexOf("123456789")));
  EXPECT_EQ(AskOne("digest\tcrc32\t" + HexOf("123456789")), "2639f4cb");

  // plain, then unicode, then base64 encodes the UTF-16LE bytes; unicode
  // straight after the raw bytes only marks them.
  const std::string text = "žluťoučký";
  EXPECT_EQ(Ok(R"(<convert input="plain" output="plain unicode base64" data=")" + text + R"("/>)"),
            AskOne("base64\t" + HexOf(Utf16Bytes(QString::fromStdString(text)))));
  EXPECT_EQ(Ok(R"(<convert input="plain" output="unicode base64" data=")" + text + R"("/>)"),
            AskOne("base64\t" + HexOf(text)));

  // json: an object becomes a jsn:root element; other text stays.
  EXPECT_EQ(Ok(R"(<convert input="plain" output="json" data="not json"/>)"), "not json");
  EXPECT_EQ(
      One(R"(<convert input="plain" output="json">{"a":1}</convert>)").reply.rfind("<convert type=\"ok\"><jsn:root", 0),
      0u);

  // An unknown word ends the chain.
  EXPECT_EQ(Ok(R"(<convert input="plain" output="base64 nonsense hex" data="abc"/>)"), "YWJj");
  EXPECT_EQ(Ok(R"(<convert input="plain" output="base64hex" data="abc"/>)"), HexOf("YWJj"))
      << "steps need no blank between them";
}

TEST_F(CryptoActionsTest, PaddedAndUnpaddedBase64KeysGiveTheSameKey) {
  // 16 key bytes: 24 characters padded, 22 without padding, both accepted
  // at their decoded length.
  const std::string key = KeyOf(16);
  const std::string padded = AskOne("base64\t" + HexOf(key));
  ASSERT_EQ(padded.size(), 24u);
  const std::string unpadded = padded.substr(0, 22);
  const std::string expected =
      AskOne("encrypt\taes-128-cbc\t" + HexOf(key) + "\t" + HexOf(Fit("iv", 16)) + "\t0\t" + HexOf("message"));
  for (const std::string& written : {padded, unpadded}) {
    EXPECT_EQ(Ok(R"(<encrypt cipher="aes-128-cbc" key-format="base64" key=")" + written +
                 R"(" init="iv" output="hex" data="message"/>)"),
              expected)
        << written;
  }
}

TEST_F(CryptoActionsTest, CiphersAgreeWithOpensslBothWays) {
  struct Cipher {
    const char* name;
    std::size_t key_length;
    std::size_t iv_length;
    std::size_t block;
  };
  const Cipher ciphers[] = {
      {"des-ede3-cbc", 24, 8, 8}, {"aes-128-cbc", 16, 16, 16}, {"aes-256-cbc", 32, 16, 16}, {"aes-256-ctr", 32, 16, 1}};
  const std::string plain = "Příliš žluťoučký kůň, 33 bytes..";
  const std::string init = "initialisation vector, longer than any IV";
  std::vector<std::string> requests;
  struct Row {
    std::string attributes;
    std::string key;
    std::string iv;
    const Cipher* cipher;
    bool no_padding;
  };
  std::vector<Row> rows;
  for (const Cipher& cipher : ciphers) {
    for (const std::size_t key_length : {cipher.key_length - 5, cipher.key_length, cipher.key_length + 7}) {
      for (const bool no_padding : {false, true}) {
        Row row;
        row.key = KeyOf(key_length);
        row.iv = Fit(init, cipher.iv_length);
        row.cipher = &cipher;
        row.no_padding = no_padding;
        row.attributes = std::string("cipher=\"") + cipher.name + (no_padding ? "_np" : "") + "\" key=\"" + row.key +
                         "\" init=\"" + init + "\"";
        requests.push_back(std::string("encrypt\t") + cipher.name + "\t" + HexOf(Fit(row.key, cipher.key_length)) +
                           "\t" + HexOf(row.iv) + "\t" + (no_padding ? std::to_string(cipher.block) : "0") + "\t" +
                           HexOf(plain));
        rows.push_back(row);
      }
    }
  }
  const std::vector<std::string> cipher_texts = Ask(requests);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // The server's cipher text is openssl's, so openssl decrypts it ...
    EXPECT_EQ(Ok("<encrypt " + row.attributes + " output=\"hex\" data=\"" + plain + "\"/>"), cipher_texts[i])
        << row.attributes;
    // ... and the server decrypts openssl's; without padding the zeros stay.
    std::string expected = plain;
    if (row.no_padding) expected.resize((plain.size() / row.cipher->block + 1) * row.cipher->block, '\0');
    EXPECT_EQ(Ok("<decrypt " + row.attributes + " input=\"hex\" output=\"hex\" data=\"" + cipher_texts[i] + "\"/>"),
              HexOf(expected))
        << row.attributes;
  }
}

TEST_F(CryptoActionsTest, KeyPreparationFollowsBytesToKey) {
  // The oracle's few lines of EVP_BytesToKey agree with `openssl enc -P`
  // for one round, with and without salt.
  const std::string password = "secret";
  const std::string salt = "saltsalt";
  EXPECT_EQ(AskOne("bytes-to-key\tsha256\t32\t16\t" + HexOf(password) + "\t" + HexOf(salt) + "\t1"),
            AskOne("openssl-key-iv\taes-256-cbc\tsha256\t" + HexOf(password) + "\t" + HexOf(salt)));
  EXPECT_EQ(AskOne("bytes-to-key\tmd5\t24\t8\t" + HexOf(password) + "\t-\t1"),
            AskOne("openssl-key-iv\tdes-ede3-cbc\tmd5\t" + HexOf(password) + "\t-"));

  // `iter` counts modulo 256, 0 and 1 being one round; an 8-byte salt goes
  // with any count (3 when not given). A longer init gives its first 8 bytes.
  struct Row {
    const char* iter;  // null: not given
    int rounds;
    const char* init;  // null: no salt
  };
  const Row rows[] = {{"0", 1, nullptr},      {"1", 1, nullptr},        {"3", 3, nullptr},
                      {"255", 255, nullptr},  {"256", 1, nullptr},      {"259", 3, nullptr},
                      {nullptr, 3, nullptr},  {"0", 1, "saltsalt"},     {"1", 1, "saltsalt"},
                      {"3", 3, "saltsalt"},   {"255", 255, "saltsalt"}, {"256", 1, "saltsalt"},
                      {"259", 3, "saltsalt"}, {nullptr, 3, "saltsalt"}, {"3", 3, "saltsalt and more"}};
  std::vector<std::string> key_requests;
  for (const Row& row : rows) {
    key_requests.push_back("bytes-to-key\tsha256\t32\t16\t" + HexOf(password) + "\t" +
                           (row.init != nullptr ? HexOf(std::string(row.init).substr(0, 8)) : std::string("-")) + "\t" +
                           std::to_string(row.rounds));
  }
  const std::vector<std::string> keys = Ask(key_requests);
  std::vector<std::string> cipher_requests;
  for (const std::string& key_iv : keys) {
    const std::size_t blank = key_iv.find(' ');
    cipher_requests.push_back("encrypt\taes-256-cbc\t" + key_iv.substr(0, blank) + "\t" + key_iv.substr(blank + 1) +
                              "\t0\t" + HexOf("Attack at dawn!"));
  }
  const std::vector<std::string> expected = Ask(cipher_requests);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    std::string attributes = R"(cipher="aes-256-cbc" key-prep="TRUE" key="secret")";
    if (rows[i].iter != nullptr) attributes += std::string(" iter=\"") + rows[i].iter + "\"";
    if (rows[i].init != nullptr) attributes += std::string(" init=\"") + rows[i].init + "\"";
    EXPECT_EQ(Ok("<encrypt " + attributes + R"( output="hex" data="Attack at dawn!"/>)"), expected[i]) << attributes;
    EXPECT_EQ(Ok("<decrypt " + attributes + R"( input="hex" data=")" + expected[i] + "\"/>"), "Attack at dawn!")
        << attributes;
  }
  // key-prep="false" in any case leaves the key raw.
  EXPECT_EQ(
      Ok(R"(<encrypt cipher="aes-256-cbc" key-prep="False" key="secret" init="x" output="hex" data="a"/>)"),
      AskOne("encrypt\taes-256-cbc\t" + HexOf(Fit("secret", 32)) + "\t" + HexOf(Fit("x", 16)) + "\t0\t" + HexOf("a")));
}

TEST_F(CryptoActionsTest, DigestsMatchPython) {
  const std::string data = "Příliš žluťoučký kůň úpěl ďábelské ódy";
  const struct {
    const char* hash;    // the attribute
    const char* oracle;  // the name hashlib (or the CRC) knows
  } digests[] = {{"sha1", "sha1"}, {"SHA256", "sha256"}, {"sha3-256", "sha3_256"},
                 {"md5", "md5"},   {"crc32", "crc32"},   {"crc64", "crc64"}};
  std::vector<std::string> requests;
  for (const auto& digest : digests) requests.push_back(std::string("digest\t") + digest.oracle + "\t" + HexOf(data));
  const std::vector<std::string> expected = Ask(requests);
  for (std::size_t i = 0; i < std::size(digests); ++i) {
    EXPECT_EQ(Ok(std::string("<cnthash hash=\"") + digests[i].hash + "\" output=\"hex\" data=\"" + data + "\"/>"),
              expected[i])
        << digests[i].hash;
  }
  // SHA-256 and Base64 by default.
  EXPECT_EQ(Ok("<cnthash>" + data + "</cnthash>"), AskOne("base64\t" + expected[1]));
}

TEST_F(CryptoActionsTest, LongAndMixedTextsGiveTheBytesOfTheirUtf8) {
  // The data text is read in pieces: long texts, and a reference, a wide
  // character or a surrogate pair placed around the steps of that reading.
  // cnthash must digest, and convert must give, the text's UTF-8 with
  // references decoded once, wherever they fall.
  struct Case {
    std::string xml;    // the data attribute as the request writes it
    std::string bytes;  // the bytes it stands for
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::vector<Case> cases;
  cases.push_back({std::string(10000, 'a'), std::string(10000, 'a')});
  for (const std::string& prefix : {std::string(), std::string("a")}) {
    // Pairs at even and at odd offsets: one of the two crosses any step.
    std::string text = prefix;
    for (int i = 0; i < 5000; ++i) text += emoji;
    cases.push_back({text, text});
  }
  std::string czech;
  for (int i = 0; i < 3000; ++i)
    czech +=
        "\xC5\xBE"
        "1";  // "ž1"
  cases.push_back({czech, czech});
  const struct {
    std::string xml;
    std::string bytes;
  } marks[] = {{"&amp;lt;", "<"}, {"\xC3\xA9", "\xC3\xA9"}, {emoji, emoji}};
  for (const std::size_t position : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 4095, 4096, 4097, 8191}) {
    for (const auto& mark : marks) {
      Case one{std::string(position, 'x'), std::string(position, 'x')};
      one.xml.append(mark.xml).append(40, 'y');
      one.bytes.append(mark.bytes).append(40, 'y');
      cases.push_back(std::move(one));
    }
  }
  std::vector<std::string> requests;
  requests.reserve(cases.size());
  for (const Case& one : cases) requests.push_back("digest\tsha256\t" + HexOf(one.bytes));
  const std::vector<std::string> expected = Ask(requests);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& xml = cases[i].xml;
    const std::string shown = std::to_string(xml.size()) + " bytes: " + xml.substr(0, 80);
    EXPECT_EQ(Ok(R"(<cnthash output="hex" data=")" + xml + "\"/>"), expected[i]) << shown;
    EXPECT_EQ(Ok(R"(<convert input="plain" output="hex" data=")" + xml + "\"/>"), HexOf(cases[i].bytes)) << shown;
  }

  // Other digests, and the content form, over a long text of both kinds.
  const std::string mixed = czech + cases[1].bytes + std::string(5000, 'z');
  const char* hashes[] = {"sha1", "sha3-256", "md5", "crc32", "crc64"};
  const char* oracle[] = {"sha1", "sha3_256", "md5", "crc32", "crc64"};
  requests.clear();
  for (const char* name : oracle) requests.push_back(std::string("digest\t") + name + "\t" + HexOf(mixed));
  const std::vector<std::string> digests = Ask(requests);
  for (std::size_t i = 0; i < std::size(hashes); ++i) {
    EXPECT_EQ(Ok(std::string("<cnthash hash=\"") + hashes[i] + R"(" output="hex" data=")" + mixed + "\"/>"), digests[i])
        << hashes[i];
  }
  EXPECT_EQ(Ok("<cnthash>" + mixed + "&lt;</cnthash>"),
            AskOne("base64\t" + AskOne("digest\tsha256\t" + HexOf(mixed + "<"))));
  EXPECT_EQ(Ok("<cnthash>" + mixed + "</cnthash>"), AskOne("base64\t" + AskOne("digest\tsha256\t" + HexOf(mixed))));
}

TEST_F(CryptoActionsTest, FormatsAsKeyInitInputAndOutput) {
  // One key and IV written in every key format give the same cipher text.
  const std::string key = "kľúč&1";
  const std::string iv = "IV";
  const std::string expected =
      AskOne("encrypt\taes-256-cbc\t" + HexOf(Fit(key, 32)) + "\t" + HexOf(Fit(iv, 16)) + "\t0\t" + HexOf("data"));
  const std::string key_base64 = AskOne("base64\t" + HexOf(key));
  const std::string key_url = AskOne("quote\t" + HexOf(key));
  const struct {
    std::string format;
    std::string text;
  } keys[] = {{"plain", "kľúč&amp;amp;1"},  // entities are decoded once more
              {"base64", key_base64},
              {"hex", HexOf(key)},
              {"HEX", HexOf(key)},
              {"url", key_url}};
  for (const auto& written : keys) {
    EXPECT_EQ(Ok(R"(<encrypt cipher="aes-256-cbc" key-format=")" + written.format + R"(" key=")" + written.text +
                 R"(" init-format=")" + written.format + R"(" init=")" +
                 (written.format == "plain"    ? iv
                  : written.format == "base64" ? AskOne("base64\t" + HexOf(iv))
                  : written.format == "url"    ? iv
                                               : HexOf(iv)) +
                 R"(" output="hex" data="data"/>)"),
              expected)
        << written.format;
  }
  // unicode: the key's UTF-16LE bytes.
  const std::string utf16le = Utf16Bytes(QStringLiteral("kľ"));
  EXPECT_EQ(
      Ok(R"(<encrypt cipher="aes-256-cbc" key-format="unicode" key="kľ" init="IV" output="hex" data="data"/>)"),
      AskOne("encrypt\taes-256-cbc\t" + HexOf(Fit(utf16le, 32)) + "\t" + HexOf(Fit(iv, 16)) + "\t0\t" + HexOf("data")));

  // The data in each input format, shown in hex.
  const std::string data = "a<b & č";
  const std::string data_utf16 = Utf16Bytes(QStringLiteral("a<b & č"));
  const std::string long_text = std::string(37, 'x') + "č" + std::string(20, 'y') + "ž";
  const struct {
    std::string input;
    std::string text;  // as the attribute value holds it
    std::string bytes;
  } inputs[] = {{"plain", "a&amp;lt;b &amp;amp; č", data},
                {"plain", long_text, long_text},  // ASCII blocks around a wide character
                // References inside the first and the second block of ASCII.
                {"plain", "xxx&amp;amp;" + std::string(30, 'y'), "xxx&" + std::string(30, 'y')},
                {"plain", std::string(20, 'x') + "&amp;lt;" + std::string(20, 'y'),
                 std::string(20, 'x') + "<" + std::string(20, 'y')},
                {"base64", AskOne("base64\t" + HexOf(data)), data},
                {"hex", HexOf(data), data},
                {"hex", HexOf(data) + "f", data},  // a lone last digit is left over
                {"url", AskOne("quote\t" + HexOf(data)), data},
                {"url", "a+b", "a b"},
                {"unicode", "a&lt;b &amp; č", data_utf16}};
  for (const auto& row : inputs) {
    EXPECT_EQ(Ok(R"(<convert input=")" + row.input + R"(" output="hex" data=")" + row.text + R"("/>)"),
              HexOf(row.bytes))
        << row.input << " " << row.text;
  }

  // Output steps, narrow and wide, read back from the value attribute.
  const std::string text = "a<b & č/~";
  const std::string wide_bytes = Utf16Bytes(QStringLiteral("a<b & č/~"));
  const struct {
    const char* chain;
    std::string expected;
  } outputs[] = {
      {"base64", AskOne("base64\t" + HexOf(text))},
      {"hex", HexOf(text)},
      {"url", AskOne("quote\t" + HexOf(text))},
      // Narrow text made wide first: wide steps keep the width, and wide
      // text percent-encodes as UTF-8.
      {"plain unicode url", AskOne("quote\t" + HexOf(text))},
      {"xml", text},
      {"plain unicode xml", text},
      {"plain", text},
      {"plain unicode", text},
      {"plain unicode plain", text},
      {" Plain  Unicode   HEX ", HexOf(wide_bytes)},
      {"plain unicode base64", AskOne("base64\t" + HexOf(wide_bytes))},
      // Raw bytes are only marked as wide.
      {"unicode hex", HexOf(text)},
      {"jwt hex", text},
  };
  for (const auto& row : outputs) {
    EXPECT_EQ(
        Ok(std::string(R"(<convert input="plain" output=")") + row.chain + R"(" data="a&amp;lt;b &amp;amp; č/~"/>)"),
        row.expected)
        << row.chain;
  }
  // In the content form the xml step's text goes in as it is, and a plain
  // result is escaped to the same bytes.
  for (const char* chain : {"xml", "plain unicode xml", "plain"}) {
    EXPECT_EQ(One(std::string(R"(<convert input="plain" output=")") + chain + R"(">a&lt;b &amp; č/~</convert>)").reply,
              "<convert type=\"ok\">a&lt;b &amp; č/~</convert>")
        << chain;
  }
}

TEST_F(CryptoActionsTest, RefusalsLetTheNextActionRun) {
  const struct {
    const char* action;
    const char* detail;
  } refusals[] = {
      {R"(<encrypt cipher="aes-256-xts" key="k" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt cipher="aes-256-gcm" key="k" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt cipher="id-aes256-wrap" key="k" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt cipher="no-such-cipher" key="k" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt cipher="bf-cbc" key="k" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt cipher="des-cbc" key="k" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt cipher="rc4" key="k" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt key-prep="true" key="k" init="1234567" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt key-prep="true" key="k" hash="crc32" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt key-prep="true" key="k" iter="x" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt key-prep="true" key="k" iter="70000" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt key-prep="true" key="k" iter="-1" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt key-format="hex" key="abzz" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt key-format="base64" key="@@@@" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt key-format="url" key="%zz" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt key-format="jwt" key="k" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt init-format="xml" key="k" init="i" data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt data="abc"/>)", "Nespravny parametr"},
      {R"(<encrypt key="" data="abc"/>)", "Nespravny parametr"},
      {R"(<cnthash hash="nothing" data="abc"/>)", "Nespravny parametr"},
      {R"(<convert input="hex" data="a0zz"/>)", "Nespravny parametr"},
      {R"(<convert input="base64" data="!!!!"/>)", "Nespravny parametr"},
      {R"(<convert input="xml" data="abc"/>)", "Nespravny parametr"},
      {R"(<convert data=""/>)", "Nespravny parametr"},
      {R"(<convert></convert>)", "Nespravny parametr"},
      {R"(<cnthash/>)", "Nespravny parametr"},
      // Decoded to nothing, or a cipher that fails.
      {R"(<cnthash input="url" data="%zz"/>)", "Pri provadeni doslo k chybe"},
      {R"(<decrypt key="wrong" data="zOL1uQSnXMXdGGOx8HG9ww=="/>)", "Pri provadeni doslo k chybe"},
      {R"(<decrypt cipher="aes-128-cbc" key="k" input="hex" data="00112233"/>)", "Pri provadeni doslo k chybe"},
  };
  for (const auto& refusal : refusals) {
    bool result = true;
    const std::string reply = Run(std::string(refusal.action) + R"(<convert data="QQ=="/>)", result);
    const std::string name = std::string(refusal.action).substr(1, 7);
    EXPECT_EQ(reply,
              "<" + name + " type=\"error\" detail=\"" + refusal.detail + "\"/><convert type=\"ok\" value=\"A\"/>")
        << refusal.action;
    EXPECT_FALSE(result) << refusal.action;
  }
  // convert of data that decodes to nothing answers an empty result.
  EXPECT_EQ(One(R"(<convert input="url" data="%zz"/>)").reply, R"(<convert type="ok" value=""/>)");
}

TEST_F(CryptoActionsTest, JsonWebTokenParts) {
  const std::string payload = R"({"sub":"Žofie Dvořáková","admin":true,"n":7})";
  const std::string secret = "tajný klíč";
  const std::string token = AskOne("jwt\t" + HexOf(payload) + "\t" + HexOf(secret));
  const std::size_t first_dot = token.find('.');
  const std::size_t last_dot = token.rfind('.');
  ASSERT_NE(first_dot, last_dot) << token;
  std::vector<std::string> requests;
  for (const int part : {1, 2, 3, 9}) requests.push_back("jwt-part\t" + HexOf(token) + "\t" + std::to_string(part));
  const std::vector<std::string> parts = Ask(requests);
  const int numbers[] = {1, 2, 3, 9};
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    EXPECT_EQ(
        Ok(R"(<convert input="jwt" part=")" + std::to_string(numbers[i]) + R"(" output="hex" data=")" + token + "\"/>"),
        parts[i])
        << numbers[i];
  }
  EXPECT_EQ(AskOne("json-equal\t" + parts[1] + "\t" + HexOf(payload)), "equal");
  // The default part is the payload; part 3 is the HMAC over header and payload.
  EXPECT_EQ(HexOf(Ok(R"(<convert input="jwt" data=")" + token + "\"/>")), parts[1]);
  EXPECT_EQ(parts[2], AskOne("hmac\t" + HexOf(secret) + "\t" + HexOf(token.substr(0, last_dot))));
}

TEST_F(CryptoActionsTest, JsonOutputTurnsBackIntoTheInput) {
  const std::string documents[] = {
      R"({"name":"Čeněk","list":[1,2.5,"x<y",null,true,{"deep":[[]]}],"empty":{},"3d":"&"})",
      R"([{"a":"b"},"ž",-0.5,false])",
  };
  for (const std::string& json : documents) {
    QString escaped = QString::fromStdString(json).toHtmlEscaped();
    for (const char* chain : {"json", "plain unicode json"}) {
      const Outcome outcome =
          One(std::string(R"(<convert input="plain" output=")") + chain + "\">" + escaped.toStdString() + "</convert>");
      EXPECT_EQ(AskOne("jsn-equals-json\t" + HexOf(outcome.value) + "\t" + HexOf(json)), "equal")
          << chain << " " << outcome.reply;
    }
    // In the attribute form the markup is escaped: the value reads back as it.
    const Outcome attribute =
        One(R"(<convert input="base64" output="json" data=")" + AskOne("base64\t" + HexOf(json)) + "\"/>");
    EXPECT_EQ(AskOne("jsn-equals-json\t" + HexOf(attribute.value) + "\t" + HexOf(json)), "equal") << attribute.reply;
  }
}

TEST_F(CryptoActionsTest, RawResultsAreEscapedAndMadeValid) {
  // "<, & and a quote, then bytes that are no UTF-8: escaped in both forms,
  // the bad bytes as U+FFFD; the reply always parses.
  const std::string bytes = std::string("\"<&'>") + "\xC3\x28\xFF" + std::string(1, '\0') + "ok";
  const std::string base64 = AskOne("base64\t" + HexOf(bytes));
  const std::string expected = "\"<&'>\xEF\xBF\xBD(\xEF\xBF\xBD?ok";
  for (const char* chain : {"plain", "", "nothing", "xml", "unicode plain"}) {
    const Outcome attribute = One(std::string(R"(<convert output=")") + chain + "\" data=\"" + base64 + "\"/>");
    const Outcome content = One(std::string(R"(<convert output=")") + chain + "\">" + base64 + "</convert>");
    if (std::string(chain) == "unicode plain") {
      // Read as UTF-16LE first: a different text, but still a parsing reply.
      EXPECT_EQ(attribute.type, "ok");
      continue;
    }
    EXPECT_EQ(attribute.value, expected) << chain << " " << attribute.reply;
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString::fromStdString("<r>" + content.reply + "</r>"))) << content.reply;
    EXPECT_EQ(document.documentElement().firstChildElement().text().toStdString(), expected) << chain;
  }
}

}  // namespace
}  // namespace vantorel

// encrypt, decrypt, cnthash and convert with fuzzed attributes, data and a
// short list of ciphers, through the dispatcher: nothing crashes, the reply
// always parses with libxml2 as one element named after the action, and the
// request's result flag is false exactly after an error reply.
//
// The input's first bytes choose the action, the cipher, the formats and
// which attributes are given; the rest, split at NUL bytes, is the key, the
// init, the output chain and the data (as UTF-8, malformed bytes as U+FFFD).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QDomDocument>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "actions/action_dispatcher.h"
#include "actions/action_frame.h"
#include "actions/action_registry.h"
#include "actions/crypto/crypto_actions.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "fuzz_expect.h"
#include "server_core/settings/server_settings.h"
#include "support/quiet_action_host.h"

namespace {

// Drops every line and reports nothing pending. It holds no state, so the host's log and the log
// made for each input are interchangeable.
class SilentLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// The host the dispatcher runs against, carrying real settings, definitions and registry objects.
// Actions() and ActionDefinitions() hand out references into it, so it must outlive each frame
// built on it.
class CryptoFuzzHost final : public vantorel::test_support::QuietActionHost {
 public:
  CryptoFuzzHost()
      : settings_(vantorel::SettingsSource{&log_, "/nonexistent-vantorel-fuzz/", "absent", false}),
        definitions_(settings_, log_) {
    // Registration runs in the constructor body, once all the members exist. A failure stops the
    // run here, before any input could reach a registry without its actions.
    Expect(vantorel::RegisterCryptoActions(registry_), "the crypto actions did not register");
  }
  const vantorel::ActionRegistry& Actions() const override { return registry_; }
  vantorel::DefinitionContext& ActionDefinitions() override { return definitions_; }

 private:
  // Declaration order matters: settings_ is built with the address of log_, and definitions_ with
  // both of them. Members are initialised from top to bottom, so moving log_ or settings_ down
  // would pass on objects not yet constructed.
  SilentLog log_;
  vantorel::ServerSettings settings_;
  vantorel::DefinitionContext definitions_;
  vantorel::ActionRegistry registry_;
};

constexpr std::array<const char*, 4> kActions = {"encrypt", "decrypt", "cnthash", "convert"};
// An empty name means the attribute is left out, and "no-such" drives the path of an unknown
// cipher. With ten entries, byte 23 picks index 3, "aes-256-cbc".
constexpr std::array<const char*, 10> kCiphers = {
    "",         "des-ede3-cbc", "AES-128-CBC_np", "aes-256-cbc", "aes-256-ctr", "aes-256-ctr_np",
    "chacha20", "aes-256-gcm",  "aes-256-xts",    "no-such"};
// Shared by the key, init and input formats, each with its own choice byte. "base64" and "Base64"
// differ only in case.
constexpr std::array<const char*, 10> kFormats = {"",    "plain", "base64", "unicode", "hex",
                                                  "url", "jwt",   "xml",    "json",    "Base64"};
constexpr std::array<const char*, 8> kHashes = {"", "sha256", "md5", "crc32", "crc64", "sha3-256", "SHA1", "none"};
// Values on both sides of 255/256 and 65535/65536, with zero and a text that is not a number.
constexpr std::array<const char*, 8> kIterations = {"0", "1", "3", "255", "256", "65535", "65536", "x"};
constexpr std::array<const char*, 6> kParts = {"0", "1", "2", "3", "9", "-1"};

template <std::size_t kCount>
const char* Pick(const std::array<const char*, kCount>& names, uint8_t byte) {
  // The remainder keeps any byte in range, so no input is rejected for its choices. Reordering or
  // resizing a list changes what saved inputs mean.
  return names[byte % kCount];
}

// The next field of the input up to a NUL byte or its end.
std::string_view NextField(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view field = rest.substr(0, end);
  // The NUL itself is dropped. Without one, the rest becomes empty and later fields come out
  // empty: "k", NUL, "i" gives key "k", init "i", then an empty output and payload.
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

// The length is passed explicitly because a view has no terminator of its own and the payload may
// contain NUL bytes.
QString TextOf(std::string_view bytes) { return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())); }

// Whether `reply` is one element named `name` with type "ok" or "error";
// answers the type through `ok`.
bool ReadReply(const std::string& reply, const char* name, bool& ok) {
  // The reply is parsed without network access or messages on stderr, and with libxml2's built-in
  // size limits lifted, so that a long reply is not mistaken for a malformed one.
  xmlDocPtr document = xmlReadMemory(reply.data(), static_cast<int>(reply.size()), "reply.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (document == nullptr) return false;
  const xmlNode* root = xmlDocGetRootElement(document);
  bool good = root != nullptr && std::strcmp(reinterpret_cast<const char*>(root->name), name) == 0;
  if (good) {
    // xmlGetProp returns an allocated copy, or null when the attribute is absent. Both comparisons
    // must finish before xmlFree releases it.
    xmlChar* type = xmlGetProp(root, reinterpret_cast<const xmlChar*>("type"));
    good = type != nullptr && (std::strcmp(reinterpret_cast<const char*>(type), "ok") == 0 ||
                               std::strcmp(reinterpret_cast<const char*>(type), "error") == 0);
    ok = good && std::strcmp(reinterpret_cast<const char*>(type), "ok") == 0;
    xmlFree(type);
  }
  xmlFreeDoc(document);
  return good;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Built on the first call and kept for the process, so the actions are registered once and the
  // host's state carries over from one input to the next.
  static CryptoFuzzHost host;
  constexpr std::size_t kChoices = 9;
  // Indices 0 to 8 of the choices are read below without further checks. An input of exactly nine
  // bytes is valid and leaves all four text fields empty.
  if (size < kChoices) return 0;
  const uint8_t* choice = data;
  std::string_view rest(reinterpret_cast<const char*>(data + kChoices), size - kChoices);

  const char* name = Pick(kActions, choice[0]);
  // Bit 1 asks for key-prep, 2 puts the data in an attribute, 4 gives init, 8 gives iter, 16 gives
  // output, and 64 withholds the key. So 0x46 (64 + 4 + 2) means no key, an init, and data as an
  // attribute.
  const uint8_t flags = choice[2];
  QDomDocument document;
  QDomElement request = document.createElement(QStringLiteral("request"));
  document.appendChild(request);
  QDomElement action = document.createElement(QString::fromLatin1(name));
  request.appendChild(action);

  const char* cipher = Pick(kCiphers, choice[1]);
  if (*cipher != '\0') action.setAttribute(QStringLiteral("cipher"), QString::fromLatin1(cipher));
  if ((flags & 1) != 0) action.setAttribute(QStringLiteral("key-prep"), QStringLiteral("true"));
  const char* key_format = Pick(kFormats, choice[3]);
  if (*key_format != '\0') action.setAttribute(QStringLiteral("key-format"), QString::fromLatin1(key_format));
  const char* init_format = Pick(kFormats, choice[4]);
  if (*init_format != '\0') action.setAttribute(QStringLiteral("init-format"), QString::fromLatin1(init_format));
  const char* input = Pick(kFormats, choice[5]);
  if (*input != '\0') action.setAttribute(QStringLiteral("input"), QString::fromLatin1(input));
  if ((flags & 8) != 0) action.setAttribute(QStringLiteral("iter"), QString::fromLatin1(Pick(kIterations, choice[6])));
  action.setAttribute(QStringLiteral("part"), QString::fromLatin1(Pick(kParts, choice[7])));
  const char* hash = Pick(kHashes, choice[8]);
  if (*hash != '\0') action.setAttribute(QStringLiteral("hash"), QString::fromLatin1(hash));

  // All the fields are cut in this order whatever the flags say, since each call advances the
  // rest. Skipping a cut for an absent attribute would shift the later fields.
  const std::string_view key = NextField(rest);
  const std::string_view init = NextField(rest);
  const std::string_view output = NextField(rest);
  const std::string_view payload = rest;
  if ((flags & 64) == 0) action.setAttribute(QStringLiteral("key"), TextOf(key));
  if ((flags & 4) != 0) action.setAttribute(QStringLiteral("init"), TextOf(init));
  if ((flags & 16) != 0) action.setAttribute(QStringLiteral("output"), TextOf(output));
  if ((flags & 2) != 0) {
    action.setAttribute(QStringLiteral("data"), TextOf(payload));
  } else {
    action.appendChild(document.createTextNode(TextOf(payload)));
  }

  NSquemot::Buffer reply;
  NSquemot::RequestContext caller(nullptr);
  // The three owners stay empty, and the frame receives their addresses, so they are declared
  // before it and outlive it.
  std::unique_ptr<vantorel::ServerDatabase> main;
  std::unique_ptr<vantorel::LogonDatabase> query;
  std::unique_ptr<vantorel::ServerDatabase> archive;
  SilentLog log;
  vantorel::RequestFrame frame(host, request, reply, caller, &main, &query, &archive, log);
  const bool result = vantorel::ExecuteActions(frame);

  std::string text;
  reply.MoveToStdString(text);
  // Starts false because ReadReply leaves it untouched when the reply does not parse or its root
  // has another name. It is compared with the result only after that check has passed.
  bool ok = false;
  Expect(ReadReply(text, name, ok), "the reply is not one element of the action's name that parses");
  Expect(ok == result, "the result flag does not follow the reply's type");
  return 0;
}

// An ACME order fed arbitrary answers: the input, split at its first two
// NUL bytes, is what the server answers to newOrder, to every
// authorization request and to finalize (and to the order's own URL). The
// order may succeed or fail, but it logs only its own messages, leaves no
// handler, challenge certificate or default listener behind, and never
// touches the files when it fails.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "certificates/acme/acme_client.h"
#include "foundation/log/general_log.h"
#include "fuzz_expect.h"
#include "server_core/web_site/default_bindings.h"

namespace {

// Longer inputs are dropped before the setup runs, which also bounds each of the three answers,
// since they are slices of the input.
constexpr std::size_t kAcmeFuzzInput = 65536;

// The three answers of one run.
struct AcmeFuzzAnswers {
  std::string order;
  std::string authorization;
  std::string finalize;
};

// Answers by URL alone, the fixed URLs first and other https URLs last. The directory, account and
// certificate branches do not read `answers`, which is still null while AcmeFuzzSetup builds the
// client.
class AcmeFuzzTransport final : public vantorel::AcmeTransport {
 public:
  bool Perform(vantorel::HttpClientMessage& message, const vantorel::HttpRequestParams& params) override {
    const std::string_view url = params.url != nullptr ? params.url : "";
    std::string body;
    message.status = 200;
    if (url == "https://ca.fuzz/dir") {
      body = R"({"newNonce": "https://ca.fuzz/nonce", "newAccount": "https://ca.fuzz/acct",)"
             R"( "newOrder": "https://ca.fuzz/order"})";
    } else if (url == "https://ca.fuzz/acct") {
      message.status = 201;
      message.headers.emplace_back("Location", "https://ca.fuzz/acct/1");
      body = R"({"status": "valid"})";
    } else if (url == "https://ca.fuzz/order") {
      message.status = 201;
      message.headers.emplace_back("Location", "https://ca.fuzz/order/1");
      body = answers->order;
    } else if (url == "https://ca.fuzz/order/1" || (!url.empty() && url == finalize_url)) {
      // Stands before the general https branch, or a poll of the order would get the authorization
      // answer. The check for an empty URL keeps a request without one from matching an unset
      // finalize_url.
      body = answers->finalize;
    } else if (url == "https://ca.fuzz/cert") {
      body = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    } else if (url.starts_with("https://")) {
      // Authorizations and challenges alike.
      body = answers->authorization;
    }
    message.headers.emplace_back("Replay-Nonce", "n");
    if (!body.empty()) message.body.AppendStdString(body);
    // An expected status of 0 accepts whatever was answered. Otherwise the two must agree:
    // newOrder answers 201, so a request that expects 200 there fails.
    return params.expected_status == 0 || params.expected_status == message.status;
  }

  // Borrowed from the current run's stack, so it must be set again before each order.
  const AcmeFuzzAnswers* answers = nullptr;
  std::string finalize_url;
};

class AcmeFuzzLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* /*text*/) override {
    // A message added to the order's code has to be listed here too, or the expectation below
    // fails.
    static const std::set<uint32_t> kAcmeOrderIds = {
        vantorel::kMsgAcmeKeyGenerationFailed,  vantorel::kMsgAcmeRequestFailed,
        vantorel::kMsgAcmeHeaderMissing,        vantorel::kMsgAcmeSigningFailed,
        vantorel::kMsgAcmeAnswerLacks,          vantorel::kMsgAcmeLocalFailure,
        vantorel::kMsgAcmeHttpChallenge,        vantorel::kMsgAcmeNoChallenge,
        vantorel::kMsgAcmeAuthorizationInvalid, vantorel::kMsgAcmeOrderStarts,
        vantorel::kMsgAcmeCertificateWritten};
    Expect(kAcmeOrderIds.count(id) == 1, "the order logged a message that is not its own");
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// Takes the place of the waits between polls, so a run does not spend time sleeping.
void AcmeFuzzNoSleep(std::chrono::milliseconds /*step*/) {}

vantorel::ListenerRegistry::HandlerRef AcmeFuzzHandler(vantorel::ListenerRegistry* registry, const std::string& path,
                                                       const std::optional<std::string>& host,
                                                       const std::string& /*key_authorization*/) {
  return std::make_shared<vantorel::UrlHandler>(registry, path, host);
}

// Built once and kept for all inputs. The order of the steps matters: the folder comes first
// because the parameter file, the client and the output paths lie in it, and the handler maker and
// the file are in place before the client is constructed.
struct AcmeFuzzSetup {
  AcmeFuzzSetup() {
    // mkdtemp writes the chosen name into this array, so it must be writable. The result points
    // into the array and is copied to `folder` before the constructor returns.
    char folder_template[] = "/tmp/vantorel-acme-fuzz.XXXXXX";
    const char* made = ::mkdtemp(folder_template);
    Expect(made != nullptr, "no temporary folder");
    folder = made;
    ::setenv(vantorel::kDefaultHttpPortVariable, "18980", 1);
    ::setenv(vantorel::kDefaultHttpsPortVariable, "18981", 1);
    vantorel::InstallAcmeHandlerMaker(&AcmeFuzzHandler);
    // http-01 only: no challenge certificate (an RSA key) per run.
    FILE* parameters = std::fopen((folder + "/ca.fuzz.cfg").c_str(), "w");
    // The file is named after the host of the directory URL, ca.fuzz, with .cfg added.
    Expect(parameters != nullptr, "no parameter file");
    std::fputs("SECURE=false\n", parameters);
    std::fclose(parameters);
    vantorel::AcmeClientOptions options;
    options.directory_url = "https://ca.fuzz/dir";
    options.base_directory = folder;
    options.transport = &transport;
    options.registry = &registry;
    options.sleep = &AcmeFuzzNoSleep;
    client = std::make_unique<vantorel::AcmeClient>(options, nullptr);
    Expect(client->account_url().has_value(), "the fuzz client has no account");
    files.chain_file = folder + "/chain.pem";
    files.key_file = folder + "/key.pem";
    wanted.source = 2;
    wanted.host_name = "fuzz.test";
    wanted.names = {"fuzz.test"};
  }

  std::string folder;
  AcmeFuzzTransport transport;
  vantorel::ListenerRegistry registry;
  // Declared after the transport and the registry it points to, so it is destroyed before them.
  std::unique_ptr<vantorel::AcmeClient> client;
  vantorel::CertificateConfig files;
  vantorel::CertificateParams wanted;
};

bool AcmeFuzzFileExists(const std::string& path) {
  // Any failure of stat counts as a missing file.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kAcmeFuzzInput) return 0;
  static AcmeFuzzSetup setup;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  AcmeFuzzAnswers answers;
  const std::size_t first = input.find('\0');
  // Without a NUL byte the whole input is the order answer and the other two stay empty. The bytes
  // A NUL B NUL C give "A", "B" and "C"; NUL bytes after the second stay in the finalize answer.
  answers.order = std::string(input.substr(0, first));
  if (first != std::string_view::npos) {
    const std::size_t second = input.find('\0', first + 1);
    // With no second NUL the count is npos, so the rest of the input is taken: A NUL B gives "B".
    answers.authorization =
        std::string(input.substr(first + 1, second == std::string_view::npos ? second : second - first - 1));
    if (second != std::string_view::npos) answers.finalize = std::string(input.substr(second + 1));
  }
  setup.transport.answers = &answers;
  // The finalize URL the order answer names, where it can be found.
  setup.transport.finalize_url = "https://ca.fuzz/finalize";
  AcmeFuzzLog log;
  // A chain file left by an earlier run would make a failed order look like a successful one in
  // the check below.
  std::remove(setup.files.chain_file.c_str());
  const bool ordered = setup.client->OrderCertificate(setup.wanted, setup.files, nullptr, &log);
  Expect(ordered == AcmeFuzzFileExists(setup.files.chain_file), "the chain file and the outcome disagree");
  Expect((setup.registry.StateFlags() & vantorel::kDefaultListenersOpen) == 0, "the default listeners stayed open");
  Expect(setup.registry.ChallengeHits("fuzz.test") == 0, "a challenge certificate stayed");
  // Both files go, so the next input starts with an empty result.
  std::remove(setup.files.chain_file.c_str());
  std::remove(setup.files.key_file.c_str());
  return 0;
}

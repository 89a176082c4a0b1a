// The client's account work against a scripted server: key kinds and alg
// names, the contact list, the nonce and header failures, the key files,
// badNonce retries, and JWS bodies that an independent implementation
// (python3-jwcrypto) verifies.
#include "certificates/acme/acme_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../../foundation/recording_log.h"
#include "../../support/read_file.h"
#include "../../support/temporary_directory.h"
#include "fake_acme_server.h"

namespace vantorel {
namespace {

using AcmeClientMessages = std::vector<std::pair<uint32_t, std::string>>;

// Holds what one client run needs: a folder for the parameter and key files, a scripted server in
// place of the network, and a log. A test first writes parameters or sets faults on the server,
// then builds an AcmeClient from Options, and afterwards looks at the client's state, the requests
// the server recorded and the messages in the log. Each case takes a fresh run, so keys, nonces
// and messages do not carry over.
struct AcmeClientRun {
  test_support::TemporaryDirectory folder;
  test_support::FakeAcmeServer server;
  NSquemot::test_support::RecordingLog log;

  AcmeClientOptions Options(std::string default_contact = {}) {
    AcmeClientOptions options;
    options.directory_url = test_support::FakeAcmeServer::kDirectory;
    options.base_directory = folder.path();
    // The client reaches the server through this pointer into the run, so the run has to outlive
    // the client.
    options.transport = &server;
    options.default_contact = std::move(default_contact);
    return options;
  }
  std::string ParameterFile() const { return folder / "ca.test.cfg"; }
  std::string KeyFile() const { return folder / "ca.test.key"; }
  bool HasMessage(uint32_t id) {
    for (const auto& [message, text] : log.Messages()) {
      if (message == id) return true;
    }
    return false;
  }
};

// Gives the permission bits alone, or -1 when the file cannot be examined, which matches no real
// mode.
int AcmeFileMode(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

// Verifies the flattened JWS `body` with the public JWK `jwk` through
// python3-jwcrypto; answers the script's output ("ok" when verified).
std::string VerifyWithJwcrypto(const test_support::TemporaryDirectory& folder, const std::string& body,
                               const std::string& jwk) {
  const std::string body_file = folder.Write("jws.json", body);
  const std::string jwk_file = folder.Write("jwk.json", jwk);
  // The script allows just the algorithm that the token itself names, so it proves the signature
  // and not the choice of algorithm; the test compares the alg name separately.
  const std::string script = folder.Write("verify.py",
                                          "import json, sys\n"
                                          "from jwcrypto import jwk, jws\n"
                                          "key = jwk.JWK(**json.load(open(sys.argv[2])))\n"
                                          "token = jws.JWS()\n"
                                          "token.deserialize(open(sys.argv[1]).read())\n"
                                          "alg = json.loads(token.objects['protected'])['alg']\n"
                                          "token.allowed_algs = [alg]\n"
                                          "token.verify(key)\n"
                                          "print('ok')\n");
  // Error output is joined in, so when the import or the verification fails, the Python message is
  // returned and shows up in the comparison with ok. If the command cannot be started, the result
  // is empty and the comparison fails too.
  const std::string command = "/usr/bin/python3 " + script + " " + body_file + " " + jwk_file + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r"); pipe != nullptr) {
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    ::pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST(AcmeClientAccount, KeyKindsGiveTheirAlgNamesAndVerifiableSignatures) {
  const struct {
    const char* label;
    const char* parameters;
    int kind;
    const char* alg;
  } cases[] = {
      {"EC by default", "", EVP_PKEY_EC, "ES256"},
      {"RSA with SHA-384", "AUTH=RSA\nHASH=SHA384\n", EVP_PKEY_RSA, "RS384"},
      {"Ed25519", "AUTH = ED25519\n", EVP_PKEY_ED25519, "EdDSA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AcmeClientRun run;
    // The parameters are on disk before the client is built, so it can pick its key kind from
    // them. The spaces around the equals sign in the Ed25519 row must not matter.
    run.folder.Write("ca.test.cfg", c.parameters);
    AcmeClient client(run.Options(), &run.log);
    EXPECT_EQ(run.log.Messages(), AcmeClientMessages{});
    EXPECT_EQ(client.KeyKind(AcmeClient::KeyRole::kAccount), c.kind);
    ASSERT_NE(client.account_key(), nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(client.account_key()), c.kind);
    EXPECT_EQ(client.AlgName(nullptr), c.alg);
    EXPECT_EQ(client.account_url().value_or(""), "https://ca.test/acct/7");
    // A SHA-256 thumbprint has 32 bytes, which are 43 characters in base64url without padding.
    EXPECT_EQ(client.thumbprint().size(), 43U);
    // The file holds the private account key, so only its owner may read or write it.
    EXPECT_EQ(AcmeFileMode(run.KeyFile()), 0600);

    const auto requests = run.server.Requests();
    // The order is fixed: the directory comes first, because it names the other addresses, then a
    // HEAD for a nonce, then the signed POST that creates the account.
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].method, "HEAD");
    const test_support::FakeAcmeRequest& account = requests[2];
    EXPECT_EQ(account.url, "https://ca.test/new-acct");
    EXPECT_EQ(account.body_type, "application/jose+json");
    // Members in the order protected, payload, signature, as JSON text.
    EXPECT_EQ(account.body.rfind("{\"protected\": \"", 0), 0U) << account.body;
    EXPECT_LT(account.body.find("\", \"payload\": \""), account.body.find("\", \"signature\": \""));
    // The header is compared as text, so the order of its members counts as well. It carries the
    // whole public key, because the account has no URL yet by which the server could know it.
    EXPECT_EQ(account.protected_header, "{\"nonce\": \"nonce-1\", \"url\": \"https://ca.test/new-acct\", \"alg\": \"" +
                                            std::string(c.alg) + "\", \"jwk\": " + client.jwk() + "}");
    EXPECT_EQ(VerifyWithJwcrypto(run.folder, account.body, client.jwk()), "ok");
  }
}

// The default contact applies only when EMAIL is absent. An EMAIL that is present but empty
// switches it off, and the payload then has no contact member at all. Several addresses are split
// at the comma, trimmed and given the mailto prefix one by one.
TEST(AcmeClientAccount, ContactListFollowsEmailAndTheDefaultContact) {
  const struct {
    const char* label;
    const char* parameters;
    const char* default_contact;
    const char* payload;
  } cases[] = {
      {"two addresses", "EMAIL=ops@a.test, admin@a.test\n", "",
       "{\"termsOfServiceAgreed\": true, \"contact\": [\"mailto:ops@a.test\", \"mailto:admin@a.test\"]}"},
      {"present but empty", "EMAIL=\n", "fallback@a.test", "{\"termsOfServiceAgreed\": true}"},
      {"absent, default contact", "", "fallback@a.test",
       "{\"termsOfServiceAgreed\": true, \"contact\": [\"mailto:fallback@a.test\"]}"},
      {"absent, no default contact", "", "", "{\"termsOfServiceAgreed\": true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AcmeClientRun run;
    run.folder.Write("ca.test.cfg", c.parameters);
    AcmeClient client(run.Options(c.default_contact), &run.log);
    ASSERT_TRUE(client.account_url().has_value());
    // Creating the account is the last request of the run, so the payload to check is in the final
    // entry.
    EXPECT_EQ(run.server.Requests().back().payload, c.payload);
  }
}

// Each row breaks one thing and names the message that must report it, with its exact text. An
// account that is not valid still keeps its URL, unlike the other failures. Six rejected nonces
// are more than the client will retry, whereas two are overcome in a later test.
TEST(AcmeClientAccount, FailuresLeaveTheClientWithoutAccountAndSayWhy) {
  const struct {
    const char* label;
    std::function<void(AcmeClientRun&)> arrange;
    uint32_t id;
    std::string detail;  // "*": the key file's path
    bool keeps_account_url;
  } cases[] = {
      {"directory unreachable", [](AcmeClientRun& r) { r.server.directory_fails = true; }, 1000184,
       "https://ca.test/dir", false},
      {"no newNonce and no Replay-Nonce", [](AcmeClientRun& r) { r.server.directory_has_nonce_url = false; }, 1011026,
       "newNonce: https://ca.test/dir", false},
      {"no Location", [](AcmeClientRun& r) { r.server.account_has_location = false; }, 1011029,
       "location: Replay-Nonce: \n", false},
      {"account not valid", [](AcmeClientRun& r) { r.server.account_status = "deactivated"; }, 1011030,
       "{\"status\": \"deactivated\", \"orders\": \"https://ca.test/o\"}", true},
      {"unreadable account key", [](AcmeClientRun& r) { r.folder.Write("ca.test.key", "not a key\n"); }, 1011020, "*",
       false},
      {"six rejected nonces", [](AcmeClientRun& r) { r.server.bad_nonces = 6; }, 1011024,
       "{\"type\": \"urn:ietf:params:acme:error:badNonce\", \"detail\": \"stale\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AcmeClientRun run;
    // The fault has to be in place before the client is built, because building it already starts
    // the account work.
    c.arrange(run);
    AcmeClient client(run.Options(), &run.log);
    EXPECT_EQ(client.account_url().has_value(), c.keeps_account_url);
    bool found = false;
    for (const auto& [id, text] : run.log.Messages()) {
      if (id == c.id) {
        found = true;
        // The folder differs from run to run, so the table cannot hold the key path and marks it
        // with a star.
        EXPECT_EQ(text, c.detail == "*" ? run.KeyFile() : c.detail);
      }
    }
    // Other messages are allowed beside the expected one, but without this check a run that logged
    // nothing would pass.
    EXPECT_TRUE(found) << "message " << c.id << " missing";
  }
}

TEST(AcmeClientAccount, AccountKeyIsWrittenOnceAndReusedWhenPresent) {
  AcmeClientRun run;
  std::string first_jwk;
  {
    // The first client is gone before the second is built, so the second has to take the key from
    // the file.
    AcmeClient client(run.Options(), &run.log);
    first_jwk = client.jwk();
  }
  const std::string key_text = test_support::ReadFile(run.KeyFile());
  AcmeClient again(run.Options(), &run.log);
  EXPECT_EQ(again.jwk(), first_jwk);
  // Comparing the file text as well as the key catches a client that writes the same key out again
  // in another form.
  EXPECT_EQ(test_support::ReadFile(run.KeyFile()), key_text);
  EXPECT_EQ(again.account_url().value_or(""), "https://ca.test/acct/7");
}

TEST(AcmeClientAccount, AccountKeyInAFolderThatCannotHoldItIsReported) {
  AcmeClientRun run;
  AcmeClientOptions options = run.Options();
  // Neither folder level exists, so the new key cannot be written. The client then gives up the
  // key altogether, logs the path once and sends nothing, since it could not sign a request.
  options.base_directory = run.folder / "missing/folder";
  AcmeClient client(options, &run.log);
  EXPECT_EQ(run.log.Messages(), (AcmeClientMessages{{1011021, run.folder / "missing/folder/ca.test.key"}}));
  EXPECT_EQ(client.account_key(), nullptr);
  EXPECT_TRUE(run.server.Requests().empty()) << "no request without an account key";
}

// Two rejections lead to three POSTs, each with the next nonce. The nonce is part of the signed
// header, so a retry cannot just swap it in but must sign the request again. Retries that succeed
// leave no message in the log.
TEST(AcmeClientAccount, RejectedNoncesAreSignedAgainWithTheFreshOne) {
  AcmeClientRun run;
  run.server.bad_nonces = 2;
  AcmeClient client(run.Options(), &run.log);
  EXPECT_EQ(run.log.Messages(), AcmeClientMessages{});
  ASSERT_TRUE(client.account_url().has_value());
  std::vector<std::string> nonces;
  for (const auto& request : run.server.Requests()) {
    // The GET and HEAD requests are skipped, as they carry no signed header.
    if (request.method == "POST") nonces.push_back(test_support::FakeAcmeMember(request.protected_header, "nonce"));
  }
  EXPECT_EQ(nonces, (std::vector<std::string>{"nonce-1", "nonce-2", "nonce-3"}));
}

TEST(AcmeClientAccount, HeadersAreFoundInAnyCase) {
  AcmeClientRun run;
  AcmeClient client(run.Options(), &run.log);
  // The account URL came from "Location" when "location" was asked for.
  EXPECT_EQ(client.account_url().value_or(""), "https://ca.test/acct/7");
  // No parameter file has been written yet, so the lookup gives null.
  EXPECT_EQ(client.FindParam("hash"), nullptr);
  run.folder.Write("ca.test.cfg", "Prefer = http\n");
  // A second client is built to pick up the new file. The name is found although its case differs,
  // and the value comes back without the spaces around the equals sign.
  AcmeClient with_parameters(run.Options(), &run.log);
  ASSERT_NE(with_parameters.FindParam("PREFER"), nullptr);
  EXPECT_EQ(*with_parameters.FindParam("PREFER"), "http");
}

}  // namespace
}  // namespace vantorel

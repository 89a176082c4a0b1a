// The signed body of an ACME request (protected header and payload in
// base64url, the ES256 signature, the JSON around them) against the bare
// work it cannot avoid: EVP_DigestSign over the same signing input and the
// base64url of the three parts. No network: the client is set up without
// a directory.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "certificates/acme/acme_client.h"
#include "foundation/encoding/base64.h"

namespace {

const std::string kAcmeBenchHeader =
    R"({"nonce": "zBxD2Vn4u6qTqY0lVpN5dA_aF2Jqk5yX3y3d7C7hC0I", "url": "https://ca.test/finalize/1/92837465",)"
    R"( "alg": "ES256", "kid": "https://ca.test/acct/8b2f0c1a9e7d"})";
// The payload is 9 + 600 + 2 = 611 bytes, which unpadded base64url turns into 815 characters: 203
// full groups of three make 812, the last two bytes 3 more.
const std::string kAcmeBenchPayload = R"({"csr": ")" + std::string(600, 'M') + R"("})";

class NoDirectoryTransport final : public vantorel::AcmeTransport {
 public:
  bool Perform(vantorel::HttpClientMessage& /*message*/, const vantorel::HttpRequestParams& /*params*/) override {
    return false;
  }
};

// A client with an EC P-256 account key and SHA-256, made once.
struct AcmeBenchClient {
  AcmeBenchClient() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    char folder_template[] = "/tmp/vantorel-acme-bench.XXXXXX";
    folder = ::mkdtemp(folder_template);
    vantorel::AcmeClientOptions options;
    options.directory_url = "https://ca.bench/dir";
    options.base_directory = folder;
    options.transport = &transport;
    client = std::make_unique<vantorel::AcmeClient>(options, nullptr);
  }
  ~AcmeBenchClient() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::filesystem::remove_all(folder, ignored);
  }

  // Members go in reverse order of declaration, so client is destroyed before the transport it was
  // given a pointer to; keep it last.
  std::string folder;
  NoDirectoryTransport transport;
  std::unique_ptr<vantorel::AcmeClient> client;
};

// Built on the first call and shared by both benchmarks, so they sign with the same key and its
// setup stays outside the timed loops.
AcmeBenchClient& BenchClient() {
  static AcmeBenchClient client;
  return client;
}

std::string AcmeBenchBase64Url(const void* bytes, std::size_t length) {
  // The string is first sized for the whole encoding, then cut to the length the encoder returns.
  std::string text(static_cast<std::size_t>(NSquemot::Base64EncodedLength(static_cast<int64_t>(length), true, 0, 0)),
                   '\0');
  text.resize(static_cast<std::size_t>(NSquemot::Base64Encode(bytes, static_cast<int64_t>(length), text.data(),
                                                              static_cast<int64_t>(text.size()), true, 0)));
  return text;
}

void BM_AcmeSignedBody(benchmark::State& state) {
  vantorel::AcmeClient& client = *BenchClient().client;
  if (client.account_key() == nullptr) {
    state.SkipWithError("no account key");
    return;
  }
  std::string body;
  for (auto _ : state) {
    if (!client.BuildSignedBody(kAcmeBenchHeader, kAcmeBenchPayload, body, nullptr)) {
      state.SkipWithError("signing failed");
      return;
    }
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_AcmeSignedBody);

void BM_BareDigestSignBase64Url(benchmark::State& state) {
  EVP_PKEY* key = BenchClient().client->account_key();
  if (key == nullptr) {
    state.SkipWithError("no account key");
    return;
  }
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Room to spare: an ECDSA signature from a P-256 key is at most 72 bytes in the DER form
  // EVP_DigestSign returns.
  unsigned char signature[256];
  for (auto _ : state) {
    const std::string input = AcmeBenchBase64Url(kAcmeBenchHeader.data(), kAcmeBenchHeader.size()) + "." +
                              AcmeBenchBase64Url(kAcmeBenchPayload.data(), kAcmeBenchPayload.size());
    // length goes in as the buffer's capacity and comes back as the signature's size. DER
    // signatures vary by a few bytes, so without this reset a longer one could fail after a
    // shorter one.
    std::size_t length = sizeof signature;
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) != 1) {
      state.SkipWithError("signing failed");
      return;
    }
    const std::string encoded = AcmeBenchBase64Url(signature, length);
    benchmark::DoNotOptimize(encoded.data());
  }
}
BENCHMARK(BM_BareDigestSignBase64Url);

}  // namespace

// Runs the built program's generate switch for real. A 2048-bit safe-prime
// search takes from seconds to many minutes, all of it inside OpenSSL, so the
// program runs with a library that starts OpenSSL's search at a known safe
// prime (known_safe_prime_start.cpp): the search then ends at its first
// candidate, and everything the program and OpenSSL do around it still runs.
// The run also stands for the foundation's generation: the file it leaves is
// checked with the loader start-up uses and with the openssl tool, whose own
// check proves p and (p-1)/2 prime.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/tls/dh_params.h"
#include "program_runner.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::Outcome;
using test_support::RunExecutable;
using test_support::RunProgram;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

TEST(DhParamsProgramTest, GenerateSwitchWritesASafePrimeSetOfTheRequestedSizeWithGeneratorFive) {
  test_support::TemporaryDirectory base_directory;
  test_support::TemporaryDirectory working_folder;  // where a crash report would land
  const std::string base = base_directory.path() + "/";

  test_support::RunSettings settings;
  settings.working_folder = working_folder.path();
  settings.limit = std::chrono::minutes(15);
  settings.environment = {{"LD_PRELOAD", VANTOREL_SAFE_PRIME_START}};
  const Outcome outcome = RunProgram({"-g", "2048"}, base, settings);
  EXPECT_EQ(outcome.out, "Zahajuji generovani DH parametru...hotovo.");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_TRUE(std::filesystem::is_empty(working_folder.path()));
  const std::string file = base + "dh2048.pem";
  ASSERT_TRUE(std::filesystem::is_regular_file(file));

  // The loader refuses a file whose size differs from the one in its name.
  NSquemot::DhParamCache& cache = NSquemot::DhParamCache::Instance();
  cache.Clear();
  cache.SetDirectory(base);
  EXPECT_TRUE(NSquemot::LoadDhParamFiles());
  EXPECT_TRUE(cache.Contains(2048));
  cache.Clear();

  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(file.c_str(), "r"));
  ASSERT_TRUE(bio);
  const NSquemot::DhParams parameters(PEM_read_bio_Parameters(bio.get(), nullptr));
  ASSERT_TRUE(parameters);
  EXPECT_TRUE(EVP_PKEY_is_a(parameters.get(), "DH"));
  EXPECT_EQ(EVP_PKEY_get_bits(parameters.get()), 2048);
  BIGNUM* generator = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(parameters.get(), OSSL_PKEY_PARAM_FFC_G, &generator), 1);
  const std::unique_ptr<BIGNUM, BignumFree> generator_owner(generator);
  EXPECT_EQ(BN_get_word(generator), static_cast<BN_ULONG>(NSquemot::kDhGenerator));

  // The tool's check fails (exit code 1) unless p is a safe prime and g fits.
  const Outcome check = RunExecutable("openssl", {"dhparam", "-check", "-noout", "-in", file}, {});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.err.find("DH parameters appear to be ok."), std::string::npos) << check.err;
}

}  // namespace
}  // namespace vantorel

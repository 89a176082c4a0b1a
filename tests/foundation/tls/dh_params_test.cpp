#include "foundation/tls/dh_params.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tls_test_support.h"

namespace NSquemot {
namespace {

using test_support::TestPki;

TEST(DhParams, FilesLoadOnlyWhenTheirSizeMatchesTheirNameAndIsLargeEnough) {
  REQUIRE_OPENSSL_TOOL();
  TestPki pki;  // only for the tool and a directory
  struct Case {
    const char* file;
    std::vector<std::string> make;  // the tool command; "-out file" follows its name

    int bits;
    bool loads;
  };
  const Case cases[] = {
      {"dh2048.pem", {"genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048"}, 2048, true},
      // ffdhe2048 under the name of another size
      {"dh3072.pem", {"genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048"}, 3072, false},
      // too small to be accepted, even with the right name
      {"dh1024.pem", {"dhparam", "-dsaparam", "1024"}, 1024, false},
      // not DH parameters at all
      {"dh4096.pem", {"ecparam", "-name", "prime256v1"}, 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string directory = pki.Path(std::string(c.file) + ".d") + "/";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    std::vector<std::string> make = c.make;
    make.insert(make.begin() + 1, {"-out", directory + c.file});
    ASSERT_TRUE(pki.Run(make));

    DhParamCache& cache = DhParamCache::Instance();
    cache.Clear();
    cache.SetDirectory(directory);
    EXPECT_EQ(LoadDhParamFiles(), c.loads);
    EXPECT_EQ(cache.Contains(c.bits), c.loads);
  }
  DhParamCache::Instance().Clear();
}

TEST(DhParams, GenerationRefusesSizesBelowTheMinimum) {
  for (const int bits : {512, 768, 1024, 2047}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(GenerateDhParams(bits, kDhGenerator, false), nullptr);
  }
}

}  // namespace
}  // namespace NSquemot

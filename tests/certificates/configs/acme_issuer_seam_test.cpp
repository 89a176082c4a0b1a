// Source 2 goes through the issuer interface: the stand-in of this build
// refuses with its own message, and a registration hands the issuer the key
// choice of the configuration.
#include <gtest/gtest.h>

#include "../../foundation/recording_log.h"
#include "certificates/configs/certificate_issuer.h"
#include "support/fake_certificate_issuer.h"

namespace vantorel {
namespace {

TEST(AcmeIssuerSeam, StandInRefusesWithItsMessageAndTheChainFile) {
  NSquemot::test_support::RecordingLog log;
  CertificateConfig configuration;
  configuration.chain_file = "/srv/site/chain.pem";
  configuration.key_file = "/srv/site/key.pem";
  EXPECT_FALSE(ProcessCertificateIssuer().OrderCertificate(configuration, configuration, nullptr, log));
  const auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0].first, kMsgAcmeUnavailable);
  EXPECT_EQ(messages[0].second, "/srv/site/chain.pem");
}

}  // namespace
}  // namespace vantorel

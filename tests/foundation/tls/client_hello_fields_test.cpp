// Reading the server name and the protocol list out of client-hello
// extension bodies, well-formed and not.
#include "foundation/tls/client_hello_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace NSquemot {
namespace {

std::string_view ServerNameOf(const std::string& body) {
  return ReadServerName(reinterpret_cast<const unsigned char*>(body.data()), body.size());
}
std::string_view ProtocolsOf(const std::string& body) {
  return ReadAlpnProtocols(reinterpret_cast<const unsigned char*>(body.data()), body.size());
}

TEST(ClientHelloFieldsTest, ServerNameBodies) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    std::string_view name;
  };
  const Case cases[] = {
      {"\x00\x09\x00\x00\x06"s + "a.test", "a.test"},
      {"\x00\x0d\x01\x00\x01"s + "x" + "\x00\x00\x06"s + "a.test", "a.test"},  // an unknown type first
      {"\x00\x09\x00\x00\x07"s + "a.test", ""},                                // name longer than the list
      {"\x00\x0a\x00\x00\x06"s + "a.test", ""},                                // list longer than the body
      {"\x00\x09\x00\x00\x06"s + "a.\0est"s, ""},                              // a NUL inside
      {"\x00\x03\x00\x00\x00"s, ""},                                           // an empty name
      {"\x00"s, ""},
      {""s, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerNameOf(c.body), c.name) << c.body.size();
}

TEST(ClientHelloFieldsTest, ProtocolListBodiesAndOffers) {
  using namespace std::string_literals;
  const std::string good = "\x00\x0e\x02h2\x0a"s + "acme-tls/1";
  EXPECT_EQ(ProtocolsOf(good), good.substr(2));
  EXPECT_TRUE(AlpnListOffers(ProtocolsOf(good), "acme-tls/1"));
  EXPECT_TRUE(AlpnListOffers(ProtocolsOf(good), "h2"));
  EXPECT_FALSE(AlpnListOffers(ProtocolsOf(good), "acme-tls"));
  EXPECT_FALSE(AlpnListOffers(ProtocolsOf(good), "http/1.1"));
  for (const std::string& bad : {"\x00\x0e\x02h2\x0b"s + "acme-tls/1", "\x00\x03\x00h2"s, "\x00\x00"s, "\x00"s}) {
    EXPECT_EQ(ProtocolsOf(bad), "") << bad.size();
  }
  // A cut list offers nothing beyond its end.
  EXPECT_FALSE(AlpnListOffers("\x0a"s + "acme", "acme"));
}

}  // namespace
}  // namespace NSquemot

// How service-call paths are classified, including paths too short to hold
// a version or a name.
#include "web/request/api_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

// Parses service-call paths and compares kind, name and remaining segments with a table, then
// checks two more uses of the class: building it from a kind and a name, and setting its status.
// Each table row is copied to a heap array without a terminator, and the parsed object is read
// while that array is alive. Segments behind the name are expected in api/2.0 rows only, where a
// trailing slash yields one empty segment.
TEST(ApiPath, ClassifiesPathsAsATable) {
  struct Case {
    std::u16string path;
    uint8_t kind;
    std::u16string name;
    std::vector<std::u16string> segments;
  };
  const Case cases[] = {
      {u"api/service/customers", kApiService, u"customers", {}},
      {u"soap/table/orders", kApiTable, u"orders", {}},
      {u"api/1.0/form/order/edit", kApiForm, u"edit", {}},
      {u"api/protocol/x", kApiProtocol, u"x", {}},
      {u"api/2.0/items/7/lines", kApiVersion2, u"items", {u"7", u"lines"}},
      {u"api/2.0/items", kApiVersion2, u"items", {}},
      {u"api/2.0/items/", kApiVersion2, u"items", {u""}},
      {u"api/customers", kApiNone, u"", {}},
      {u"api/report/customers", kApiNone, u"customers", {}},
      // Short paths never read past their end.
      {u"api/", kApiNone, u"", {}},
      {u"api/2", kApiVersion2, u"", {}},
      {u"api/2.0/", kApiVersion2, u"", {}},
      {u"api/1", kApiNone, u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    // An exact-size copy, so that a read past the end shows under ASan.
    const auto text = std::make_unique<char16_t[]>(c.path.size());
    std::copy(c.path.begin(), c.path.end(), text.get());
    const ApiPath api(std::u16string_view(text.get(), c.path.size()));
    EXPECT_EQ(api.kind(), c.kind);
    EXPECT_EQ(api.name(), c.name);
    ASSERT_EQ(api.segments().size(), c.segments.size());
    for (std::size_t i = 0; i < c.segments.size(); ++i) EXPECT_EQ(api.segments()[i], c.segments[i]);
    EXPECT_FALSE(api.owned());
    EXPECT_EQ(std::u16string_view(text.get(), c.path.size()), c.path);  // never written into
  }
}

TEST(ApiPath, BuiltFromAKindAndANameWithOrWithoutACopy) {
  std::u16string name = u"orders";
  const ApiPath copied(kApiTable, name, true);
  const ApiPath referred(kApiService, name, false);
  // The write comes after both objects exist, so it tells them apart: the copy still reads orders,
  // while the other sees the change and depends on name staying alive.
  name[0] = u'X';
  EXPECT_TRUE(copied.owned());
  EXPECT_EQ(copied.name(), u"orders");
  EXPECT_EQ(referred.name(), u"Xrders");
  EXPECT_EQ(referred.kind(), kApiService);
}

TEST(ApiPath, SetStatusKeepsTheHighBits) {
  ApiPath api(kApiService, u"x", true);
  api.SetStatus(0xF3);
  EXPECT_EQ(api.status(), 0x03);
  // A second value replaces the first; or-ing 0x05 into 0x03 would read 0x07.
  api.SetStatus(0x05);
  EXPECT_EQ(api.status(), 0x05);
}

}  // namespace
}  // namespace vantorel

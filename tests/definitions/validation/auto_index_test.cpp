// With auto_index on, the fields the admin selects of an array name are
// marked for indexing when the array is finished; with it off nothing is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "definitions/fields/field_definition.h"
#include "server_core/settings/settings_flags.h"
#include "support/canonical_variant.h"

namespace vantorel::test_support {
namespace {

// The auditor's select of the invoices names kind (plain), number (indexed
// already) and xc_auth (an author); the clerk's select of the items joins
// the customers and names description and the customer's email.
std::vector<TextEdit> AdminSelects() {
  return {
      {"R0000003/role.dad", "where tb.xc_auth &lt;&gt; [userid]",
       "where tb.kind = 'credit' and tb.number &gt; 5 and tb.xc_auth &lt;&gt; [userid]"},
      {"R0000002/role.dad", "<array id=\"802\" previous=\"800\" table=\"invoice_items\">",
       "<array id=\"802\" previous=\"800\" table=\"invoice_items\" admin-select=\"select it.psk from rt_invoice_items "
       "as it join rt_customer as c on c.pdk = it.tdk where it.description like 'x%' and c.email is null\">"},
  };
}

TEST(AutoIndex, MarksTheEligibleFieldsAdminSelectsName) {
  const struct {
    uint32_t field;
    bool marked_when_on;
  } fields[] = {
      {817, true},   // invoice kind
      {840, true},   // item description
      {712, true},   // customer email, through the join
      {826, false},  // invoice xc_auth: an author field
      {813, false},  // invoice total: named by no select
  };
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "auto_index on" : "auto_index off");
    CanonicalVariant variant;
    variant.Edits(AdminSelects());
    variant.settings().SetFlag(flag::auto_index, on);
    ASSERT_TRUE(variant.LoadAndValidate());
    EXPECT_TRUE(variant.log().entries.empty());
    for (const auto& row : fields) {
      const FieldDefinition* field = variant.context().FindField(row.field);
      const bool marked = on && row.marked_when_on;
      EXPECT_EQ(field->IsIndexed(), marked) << row.field;
      EXPECT_EQ(field->IsIndexRequested(), marked) << row.field;
    }
    // Indexed by its definition either way.
    EXPECT_TRUE(variant.context().FindField(810)->IsIndexed());
  }
}

}  // namespace
}  // namespace vantorel::test_support

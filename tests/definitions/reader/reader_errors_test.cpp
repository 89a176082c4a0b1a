// One small document per numbered message of the reader: the message, its
// detail, the call's answer, the error bit, and for a failed master call that
// nothing of the type is left anywhere in the context.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "reader/reader_fixture.h"

namespace vantorel {
namespace {

using test_support::Array;
using test_support::Document;
using test_support::Field;
using test_support::ReaderFixture;
using test_support::SmallType;
using test_support::TagOf;
using test_support::TypeSpec;
using test_support::WriteArray;
using test_support::WriteDadText;
using test_support::WriteDocument;
using test_support::WriteField;

std::string ArrayTagAt(const TypeSpec& type, std::size_t index) { return TagOf(WriteArray(type.arrays[index])); }
std::string FieldTagAt(const TypeSpec& type, std::size_t array, std::size_t field) {
  return TagOf(WriteField(type.arrays[array].fields[field]));
}
std::string Fixed(const char* text) { return text; }

struct ReaderErrorCase {
  const char* name;
  std::function<void(TypeSpec&)> change;
  uint32_t id;
  // The detail, from the changed type and the text as written.
  std::function<std::string(const TypeSpec&, const std::string&)> detail;
  bool warning = false;
  // An edit of the written text, for texts the builder does not write.
  std::function<void(std::string&)> edit_text = nullptr;
};

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.rfind(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(ReaderErrors, MasterPassTable) {
  const std::string long_value(8192, 'a');
  const ReaderErrorCase cases[] = {
      {"root names itself as previous", [](TypeSpec& t) { t.arrays[0].attributes.Set("previous", "1"); }, 1000020,
       [](const TypeSpec&, const std::string& text) {
         const auto from = text.find("<array id=\"1\"");
         return text.substr(from, text.find("</document>") - from);
       }},
      {"no array", [](TypeSpec& t) { t.arrays.clear(); }, 1000021,
       [](const TypeSpec&, const std::string&) { return Fixed("orders"); }},
      {"root that attaches another type", [](TypeSpec& t) { t.arrays[0].attributes.Erase("basic"); }, 1000021,
       [](const TypeSpec&, const std::string&) { return Fixed("orders"); }},
      {"no name", [](TypeSpec& t) { t.attributes.Erase("name"); }, 1000022,
       [](const TypeSpec& t, const std::string&) { return test_support::DocumentTag(t); }},
      {"empty name", [](TypeSpec& t) { t.attributes.Set("name", ""); }, 1000022,
       [](const TypeSpec& t, const std::string&) { return test_support::DocumentTag(t); }},
      {"no short", [](TypeSpec& t) { t.attributes.Erase("short"); }, 1000023,
       [](const TypeSpec& t, const std::string&) { return test_support::DocumentTag(t); }},
      {"array id 0", [](TypeSpec& t) { t.arrays[1].attributes.Set("id", "0"); }, 1000026,
       [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }},
      {"array id missing", [](TypeSpec& t) { t.arrays[1].attributes.Erase("id"); }, 1000026,
       [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }},
      {"array id negative", [](TypeSpec& t) { t.arrays[1].attributes.Set("id", "-2"); }, 1000026,
       [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }},
      {"array id beyond 32 bits", [](TypeSpec& t) { t.arrays[1].attributes.Set("id", "4294967296"); }, 1000026,
       [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }},
      {"second root",
       [](TypeSpec& t) {
         t.arrays[1].attributes.Erase("previous");
         t.arrays[1].attributes.Set("distance", "0");
       },
       1000027, [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }},
      {"node id twice in the type",
       [](TypeSpec& t) {
         t.arrays.push_back(Array({{"id", "2"}, {"previous", "1"}, {"table", "other"}, {"basic", "true"}}));
       },
       1000027, [](const TypeSpec&, const std::string&) { return Fixed("2"); }},
      {"field id twice in an array",
       [](TypeSpec& t) {
         t.arrays[0].fields.push_back(Field({{"name", "pdk"}, {"d-type", "num-key"}}));
       },
       1000029, [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 2); }},
      {"ordinary id twice", [](TypeSpec& t) { t.arrays[1].fields[3].attributes.Set("xds-id", "100"); }, 1000029,
       [](const TypeSpec&, const std::string&) { return Fixed("100"); }},
      {"no xds-id and no reserved name", [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Erase("xds-id"); }, 1000030,
       [](const TypeSpec&, const std::string&) { return Fixed("title"); }},
      {"xds-id beyond 32 bits", [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("xds-id", "4294967296"); },
       1000030, [](const TypeSpec&, const std::string&) { return Fixed("title"); }},
      {"field without name", [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Erase("name"); }, 1000031,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"field without x-source", [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Erase("x-source"); }, 1000033,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"no d-type", [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Erase("d-type"); }, 1000034,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"d-type numb( alone", [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("d-type", "numb("); }, 1000034,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"d-type length wraps", [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("d-type", "varc(4294967296)"); },
       1000034, [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"identity without comma",
       [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("d-type", "num-key").Set("identity", "5"); }, 1000034,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"identity step 0",
       [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("d-type", "num-key").Set("identity", "1,0"); }, 1000034,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"identity step wraps",
       [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("d-type", "num-key").Set("identity", "1,32768"); },
       1000034, [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"identity seed wraps",
       [](TypeSpec& t) {
         t.arrays[0].fields[1].attributes.Set("d-type", "num-key").Set("identity", "9223372036854775808,1");
       },
       1000034, [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"identity on text", [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("identity", "1,1"); }, 1000037,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"author of the wrong type is forced",
       [](TypeSpec& t) {
         t.arrays[0].fields.push_back(
             Field({{"xds-id", "102"}, {"name", "xc_auth"}, {"x-source", "/orders/auth"}, {"d-type", "varc(10)"}}));
       },
       1000038, [](const TypeSpec&, const std::string&) { return Fixed("orders->rt_orders->xc_auth(102)"); }, true},
      {"creation date not a date",
       [](TypeSpec& t) {
         t.arrays[0].fields.push_back(
             Field({{"xds-id", "102"}, {"name", "crdt"}, {"x-source", "/orders/crdt"}, {"d-type", "time"}}));
       },
       1000039, [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 2); }},
      {"creation time not a time",
       [](TypeSpec& t) {
         t.arrays[0].fields.push_back(
             Field({{"xds-id", "102"}, {"name", "crtm"}, {"x-source", "/orders/crtm"}, {"d-type", "date"}}));
       },
       1000040, [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 2); }},
      {"join-size field not numeric",
       [](TypeSpec& t) {
         t.arrays[0].fields.push_back(
             Field({{"name", "lines_size"}, {"join", "2"}, {"x-source", "/orders/lines"}, {"d-type", "varc(5)"}}));
       },
       1000040, [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 2); }},
      {"array without end tag", nullptr, 1000043, [](const TypeSpec&, const std::string&) { return Fixed(""); }, false,
       [](std::string& text) { Replace(text, "</array>", ""); }},
      {"field start tag without end", nullptr, 1000043, [](const TypeSpec&, const std::string&) { return Fixed(""); },
       false, [](std::string& text) { Replace(text, "d-type=\"numb(10,2)\"/>", "d-type=\"numb(10,2)\""); }},
      {"field value at the buffer size",
       [&long_value](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("x-source", long_value); }, 1000043,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"array value at the buffer size",
       [&long_value](TypeSpec& t) { t.arrays[1].attributes.Set("table", long_value); }, 1000043,
       [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }},
      {"document value at the buffer size", [](TypeSpec& t) { t.attributes.Set("short", std::string(256, 's')); },
       1000043, [](const TypeSpec& t, const std::string&) { return test_support::DocumentTag(t); }},
      {"table missing", [](TypeSpec& t) { t.arrays[1].attributes.Erase("table"); }, 1000044,
       [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }},
      {"initial binding without table",
       [](TypeSpec& t) {
         t.arrays.push_back(Array({{"id", "7"}, {"previous", "1"}, {"select", "false"}}));
       },
       1000044, [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 2); }},
      {"one initial binding with two tables",
       [](TypeSpec& t) {
         t.arrays.push_back(Array({{"id", "7"}, {"previous", "1"}, {"select", "false"}, {"table", "a"}}));
         t.arrays.push_back(Array({{"id", "7"}, {"previous", "1"}, {"select", "false"}, {"table", "b"}}));
       },
       1000119, [](const TypeSpec&, const std::string&) { return Fixed("7"); }},
      {"itb_ without a number",
       [](TypeSpec& t) {
         t.arrays[0].fields.push_back(Field({{"name", "itb_x"}, {"x-source", "/orders/x"}, {"d-type", "num-key"}}));
       },
       1000086, [](const TypeSpec&, const std::string&) { return Fixed("itb_x"); }},
      {"unknown erase mode", [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("erase", "wipe"); }, 1000153,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"inherit on a data field", [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("erase", "inherit"); },
       1000153, [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"meta field without default or nullable",
       [](TypeSpec& t) { t.arrays[0].fields[1].attributes.Set("meta", "true"); }, 1000165,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 0, 1); }},
      {"plain array under a meta array", [](TypeSpec& t) { t.arrays[0].attributes.Set("meta", "true"); }, 1000173,
       [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }},
      {"procedure on a meta array",
       [](TypeSpec& t) { t.arrays[1].attributes.Set("meta", "true").Set("procedure", "pr_items"); }, 1000175,
       [](const TypeSpec&, const std::string&) { return Fixed("orders_items"); }, true},
      {"array the walk never reaches", [](TypeSpec& t) { t.arrays[1].attributes.Set("previous", "9"); }, 1000902,
       [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }, true},
      {"mail profiles as users register",
       [](TypeSpec& t) { t.attributes.Set("name", "x_mail_profile").Set("users-register", "true"); }, 1000065,
       [](const TypeSpec& t, const std::string&) { return test_support::DocumentTag(t); }},
      {"mail profiles without their tables", [](TypeSpec& t) { t.attributes.Set("name", "x_mail_profile"); }, 1000067,
       [](const TypeSpec&, const std::string&) { return Fixed("Mail"); }},
      {"OAuth registrations without their tables", [](TypeSpec& t) { t.attributes.Set("name", "x_oauth_registr"); },
       1000067, [](const TypeSpec&, const std::string&) { return Fixed("OAuth"); }},
  };
  for (const ReaderErrorCase& row : cases) {
    SCOPED_TRACE(row.name);
    TypeSpec type = SmallType();
    if (row.change) row.change(type);
    std::string text = WriteDadText({type});
    if (row.edit_text) row.edit_text(text);
    ReaderFixture reader;
    const bool result = reader.ReadText(text, true, 1);
    ASSERT_FALSE(reader.log().entries.empty());
    EXPECT_EQ(reader.log().entries.back().id, row.id);
    EXPECT_EQ(reader.log().entries.back().detail, row.detail(type, text));
    EXPECT_EQ(result, row.warning);
    EXPECT_EQ(reader.error_bit(), !row.warning);
    if (row.warning) {
      EXPECT_EQ(reader.context().document_types().size(), 1u);
    } else {
      reader.ExpectNoTypeLeft();
    }
  }
}

// The per-role files of SmallType's master definition.
TypeSpec SmallRoleType() {
  return Document({{"name", "orders"}},
                  {Array({{"id", "1"}, {"distance", "0"}},
                         {Field({{"name", "pdk"}}), Field({{"xds-id", "100"}, {"name", "title"}})}),
                   Array({{"id", "2"}, {"previous", "1"}},
                         {Field({{"name", "psk"}}), Field({{"xds-id", "101"}, {"name", "amount"}})})});
}

TEST(ReaderErrors, RolePassTable) {
  const ReaderErrorCase cases[] = {
      {"unknown type", [](TypeSpec& t) { t.attributes.Set("name", "invoices"); }, 1000024,
       [](const TypeSpec& t, const std::string&) { return test_support::DocumentTag(t); }},
      {"unknown array", [](TypeSpec& t) { t.arrays[1].attributes.Set("id", "5"); }, 1000046,
       [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }},
      {"unknown field id", [](TypeSpec& t) { t.arrays[1].fields[1].attributes.Set("xds-id", "150"); }, 1000045,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 1, 1); }},
      {"reserved field of another array by name",
       [](TypeSpec& t) { t.arrays[1].fields[0].attributes.Set("name", "pdk"); }, 1000045,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 1, 0); }},
      {"field without name", [](TypeSpec& t) { t.arrays[1].fields[0].attributes.Set("name", ""); }, 1000031,
       [](const TypeSpec& t, const std::string&) { return FieldTagAt(t, 1, 0); }},
      {"cycle of previous=", [](TypeSpec& t) { t.arrays[0].attributes.Set("previous", "2"); }, 1000020,
       [](const TypeSpec&, const std::string& text) {
         const auto from = text.find("<array id=\"1\"");
         return text.substr(from, text.find("</document>") - from);
       }},
      {"unreached array", [](TypeSpec& t) { t.arrays[1].attributes.Set("previous", "3"); }, 1000902,
       [](const TypeSpec& t, const std::string&) { return ArrayTagAt(t, 1); }, true},
  };
  for (const bool history : {false, true}) {
    for (const ReaderErrorCase& row : cases) {
      SCOPED_TRACE(std::string(row.name) + (history ? " (history)" : " (current)"));
      ReaderFixture reader(2);
      ASSERT_TRUE(reader.ReadMaster({SmallType()}));
      TypeSpec type = SmallRoleType();
      row.change(type);
      const std::string text = WriteDadText({type});
      const bool result = reader.ReadText(text, history, 2);
      ASSERT_FALSE(reader.log().entries.empty());
      EXPECT_EQ(reader.log().entries.back().id, row.id);
      EXPECT_EQ(reader.log().entries.back().detail, row.detail(type, text));
      EXPECT_EQ(result, row.warning);
      EXPECT_EQ(reader.error_bit(), !row.warning);
      // A per-role file changes no registry.
      EXPECT_EQ(reader.context().document_types().size(), 1u);
      EXPECT_EQ(reader.context().field_count(), 2u);
    }
  }
}

TEST(ReaderErrors, SecondTypeOfOneNameLeavesTheFirst) {
  ReaderFixture reader;
  TypeSpec second = SmallType();
  second.arrays[0].attributes.Set("table", "orders2");
  second.arrays[1].attributes.Set("table", "orders2_items");
  second.arrays[0].fields[1].attributes.Set("xds-id", "200");
  second.arrays[1].fields[3].attributes.Set("xds-id", "201");
  EXPECT_FALSE(reader.ReadMaster({SmallType(), second}));
  ASSERT_FALSE(reader.log().entries.empty());
  EXPECT_EQ(reader.log().entries.back(), (test_support::DefinitionLog::Entry{1000025, "orders"}));
  EXPECT_TRUE(reader.error_bit());
  ASSERT_EQ(reader.context().document_types().size(), 1u);
  const DocumentType& kept = *reader.context().document_types()[0];
  EXPECT_EQ(reader.context().FindArray(u"orders")->document_type().name(), kept.name());
  EXPECT_EQ(reader.context().FindArray(u"orders2"), nullptr);
  EXPECT_EQ(reader.context().FindField(200), nullptr);
  EXPECT_EQ(reader.context().field_count(), 2u);
  EXPECT_EQ(reader.context().array_count(), 2u);
}

}  // namespace
}  // namespace vantorel

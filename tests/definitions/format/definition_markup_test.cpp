#include "definitions/format/definition_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "read_file.h"
#include "support/definition_text_builder.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::Array;
using test_support::Document;
using test_support::Field;

// A definition text in a mutable NUL-terminated buffer, with the bytes it
// started with, so that every test can check that reading left it as it was.
class TextBuffer {
 public:
  explicit TextBuffer(std::string_view text) : original_(text), bytes_(text.begin(), text.end()) {
    bytes_.push_back('\0');
  }
  char* data() { return bytes_.data(); }
  // The first occurrence of `needle`; fails the test when there is none.
  char* At(std::string_view needle) {
    const auto at = std::string_view(bytes_.data(), original_.size()).find(needle);
    EXPECT_NE(at, std::string_view::npos) << needle;
    return bytes_.data() + (at == std::string_view::npos ? 0 : at);
  }
  bool Unchanged() const {
    return bytes_.size() == original_.size() + 1 && std::string_view(bytes_.data(), original_.size()) == original_ &&
           bytes_.back() == '\0';
  }

 private:
  std::string original_;
  std::vector<char> bytes_;
};

TEST(DefinitionMarkup, WalksElementsByTheirExactSequences) {
  TextBuffer text(
      "<document name=\"d\">\n"
      "<array id=\"1\" distance=\"0\"><field name=\"a\"/><field\tname=\"tab\"/><field name=\"b\"></field></array>\n"
      "<array\tid=\"9\"></array>\n"
      "<!-- <array id=\"2\"> is read too --></array>\n"
      "</document>");
  std::vector<std::string> arrays;
  ElementWalk walk(text.data(), ElementName::kArray);
  ElementSpan span;
  while (walk.Next(span) == ElementStep::kFound) {
    EXPECT_EQ(std::string_view(span.end).substr(0, 8), "</array>");
    arrays.emplace_back(span.start, span.end);
  }
  ASSERT_EQ(arrays.size(), 2u);
  EXPECT_TRUE(arrays[0].starts_with("<array id=\"1\""));
  EXPECT_TRUE(arrays[1].starts_with("<array id=\"2\""));  // inside a comment, but an opening sequence all the same

  std::vector<std::string> fields;
  ElementWalk field_walk(text.At("<array id=\"1\""), ElementName::kField);
  while (field_walk.Next(span) == ElementStep::kFound) {
    EXPECT_EQ(*span.end, '>');
    fields.emplace_back(span.start, span.end);
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"<field name=\"a\"/", "<field name=\"b\""}));

  ElementWalk documents(text.data(), ElementName::kDocument);
  ASSERT_EQ(documents.Next(span), ElementStep::kFound);
  EXPECT_EQ(span.end, text.At("</document>"));
  EXPECT_EQ(documents.Next(span), ElementStep::kDone);
  EXPECT_TRUE(text.Unchanged());
}

TEST(DefinitionMarkup, ReportsElementsWithoutTheirEnd) {
  const struct {
    const char* text;
    ElementName name;
  } cases[] = {
      {"<array id=\"1\"><field name=\"a\"/>", ElementName::kArray},
      {"<array id=\"1\"></array><array id=\"2\">", ElementName::kArray},
      {"<document name=\"d\">", ElementName::kDocument},
      {"<field name=\"a\"", ElementName::kField},
  };
  for (const auto& c : cases) {
    TextBuffer text(c.text);
    ElementWalk walk(text.data(), c.name);
    ElementSpan span;
    ElementStep step;
    while ((step = walk.Next(span)) == ElementStep::kFound) {
    }
    EXPECT_EQ(step, ElementStep::kUnterminated) << c.text;
    EXPECT_EQ(walk.Next(span), ElementStep::kDone) << c.text;
    EXPECT_TRUE(text.Unchanged()) << c.text;
  }
}

TEST(DefinitionMarkup, FindsAttributesBySubstringSearch) {
  const struct {
    const char* tag;
    const char* name;
    AttributeState state;
    const char* value;
  } cases[] = {
      {"<field name=\"a\" d-type=\"char\">", "d-type", AttributeState::kPresent, "char"},
      {"<field name=\"a\" name=\"b\">", "name", AttributeState::kPresent, "a"},  // the first occurrence counts
      {"<field name=\"\">", "name", AttributeState::kPresent, ""},
      {"<field name=\"a\">", "join", AttributeState::kAbsent, ""},
      {"<field name='a'>", "name", AttributeState::kAbsent, ""},  // single quotes are not recognised
      {"<field name = \"a\">", "name", AttributeState::kAbsent, ""},
      // join= inside xjoin=, select= inside admin-select=, id= inside xds-id=:
      // whichever stands first in the tag is taken.
      {"<field xjoin=\"3\" name=\"a\">", "join", AttributeState::kPresent, "3"},
      {"<field join=\"2\" xjoin=\"3\">", "join", AttributeState::kPresent, "2"},
      {"<array admin-select=\"false\" select=\"true\">", "select", AttributeState::kPresent, "false"},
      {"<array select=\"true\" admin-select=\"false\">", "select", AttributeState::kPresent, "true"},
      {"<field xds-id=\"120\" id=\"5\">", "id", AttributeState::kPresent, "120"},
      // A value cannot hold ">": the tag ends there, and the value has no
      // closing quote inside it; nothing after the tag is searched.
      {"<field default=\"a>b\" name=\"x\">", "default", AttributeState::kAbsent, ""},
      {"<field default=\"a>b\" name=\"x\">", "name", AttributeState::kAbsent, ""},
      {"<field a=\"1\"><field name=\"x\">", "name", AttributeState::kAbsent, ""},
  };
  for (const auto& c : cases) {
    TextBuffer text(c.tag);
    const ElementName kind = std::string_view(c.tag).starts_with("<array") ? ElementName::kArray : ElementName::kField;
    {
      StartTag tag(kind);
      ASSERT_TRUE(tag.Open(text.data())) << c.tag;
      std::string_view value = "stale";
      EXPECT_EQ(tag.Read(c.name, value), c.state) << c.tag << " " << c.name;
      EXPECT_EQ(value, c.value) << c.tag << " " << c.name;
    }
    EXPECT_TRUE(text.Unchanged()) << c.tag;
  }
}

TEST(DefinitionMarkup, ReadsFlagsNumbersAndNames) {
  TextBuffer text(
      "<field a=\"true\" b=\"TRUE\" c=\"true \" d=\"1\" n1=\" 42x\" n2=\"-7\" n3=\"x\" n4=\"\" n5=\"+5\" "
      "n6=\"99999999999999999999\" name=\"faktura-\xC4\x8D\">");
  StartTag tag(ElementName::kField);
  ASSERT_TRUE(tag.Open(text.data()));

  const struct {
    const char* name;
    AttributeState state;
    bool value;
  } flags[] = {
      {"a", AttributeState::kPresent, true},  {"b", AttributeState::kPresent, false},
      {"c", AttributeState::kPresent, false}, {"d", AttributeState::kPresent, false},
      {"zz", AttributeState::kAbsent, false},
  };
  for (const auto& f : flags) {
    bool value = !f.value;
    EXPECT_EQ(tag.ReadFlag(f.name, value), f.state) << f.name;
    EXPECT_EQ(value, f.value) << f.name;
  }

  const struct {
    const char* name;
    AttributeState state;
    std::int64_t value;
  } numbers[] = {
      {"n1", AttributeState::kPresent, 42}, {"n2", AttributeState::kPresent, -7},
      {"n3", AttributeState::kPresent, 0},  {"n4", AttributeState::kPresent, 0},
      {"n5", AttributeState::kPresent, 5},  {"n6", AttributeState::kPresent, INT64_MAX},
      {"zz", AttributeState::kAbsent, 0},
  };
  for (const auto& n : numbers) {
    std::int64_t value = 1234;
    EXPECT_EQ(tag.ReadNumber(n.name, value), n.state) << n.name;
    EXPECT_EQ(value, n.value) << n.name;
  }

  std::u16string name;
  EXPECT_EQ(tag.ReadName("name", name), AttributeState::kPresent);
  EXPECT_EQ(name, u"faktura-\u010D");
  EXPECT_EQ(tag.text().substr(0, 12), "<field a=\"tr");
  tag.Close();
  EXPECT_TRUE(tag.text().empty());
  EXPECT_TRUE(text.Unchanged());
}

// A value must be shorter than the buffer of its tag kind. A value at or over
// it is an error of its own and never hands back the value read before it.
TEST(DefinitionMarkup, RefusesValuesAtTheBufferLimit) {
  const struct {
    ElementName kind;
    const char* opening;
    std::size_t limit;
  } kinds[] = {
      {ElementName::kDocument, "<document", 256},
      {ElementName::kArray, "<array", 8192},
      {ElementName::kField, "<field", 8192},
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(ValueLimit(k.kind), k.limit);
    const std::string longest(k.limit - 1, 'v');
    const std::string refused(k.limit, 'w');
    std::string tag(k.opening);
    tag.append(" short=\"x\" ok=\"").append(longest).append("\" long=\"").append(refused).append("\">");
    TextBuffer text(tag);
    {
      StartTag tag(k.kind);
      ASSERT_TRUE(tag.Open(text.data()));
      std::string_view value;
      EXPECT_EQ(tag.Read("short", value), AttributeState::kPresent);
      EXPECT_EQ(tag.Read("ok", value), AttributeState::kPresent) << k.limit;
      EXPECT_EQ(value, longest);
      EXPECT_EQ(tag.Read("short", value), AttributeState::kPresent);
      EXPECT_EQ(tag.Read("long", value), AttributeState::kTooLong) << k.limit;
      EXPECT_TRUE(value.empty());
      std::int64_t number = 5;
      EXPECT_EQ(tag.ReadNumber("long", number), AttributeState::kTooLong);
      EXPECT_EQ(number, 0);
      std::u16string name = u"old";
      EXPECT_EQ(tag.ReadName("long", name), AttributeState::kTooLong);
      EXPECT_TRUE(name.empty());
    }
    EXPECT_TRUE(text.Unchanged()) << k.limit;
  }
}

TEST(DefinitionMarkup, OpensOnlyTagsThatEndBeforeTheirBound) {
  TextBuffer text("<array id=\"1\" </array> table=\"t\">");
  StartTag tag(ElementName::kArray);
  EXPECT_FALSE(tag.Open(text.data(), text.At("</array>")));
  EXPECT_FALSE(tag.is_open());
  EXPECT_TRUE(text.Unchanged());
  ASSERT_TRUE(tag.Open(text.data()));  // without a bound the first ">" ends it
  EXPECT_EQ(tag.text(), "<array id=\"1\" </array");
  tag.Close();
  EXPECT_TRUE(text.Unchanged());

  TextBuffer open_end("<field name=\"a\"");
  StartTag field(ElementName::kField);
  EXPECT_FALSE(field.Open(open_end.data()));
  std::string_view value;
  EXPECT_EQ(field.Read("name", value), AttributeState::kAbsent);
  EXPECT_TRUE(open_end.Unchanged());
}

// The cuts of a document reader: the document's end, then its start tag,
// restored early and cut again; whatever path leaves the scope, the text is
// whole again.
TEST(DefinitionMarkup, CutsAreRestoredOnEveryPath) {
  TextBuffer text(test_support::WriteDocument(
                      Document({{"name", "faktura"}, {"short", "fa"}},
                               {Array({{"id", "1"}, {"distance", "0"}, {"table", "fakt"}, {"basic", "true"}},
                                      {Field({{"name", "pdk"}, {"d-type", "num-key"}})})})) +
                  "<document name=\"next\"></document>");
  for (int leave_at = 0; leave_at < 4; ++leave_at) {
    [&] {
      TextCut document_end(text.At("</document>"));
      StartTag tag(ElementName::kDocument);
      ASSERT_TRUE(tag.Open(text.data()));
      if (leave_at == 0) return;
      EXPECT_EQ(FindOpening(text.data() + 1, ElementName::kDocument), nullptr);  // the next document is cut off
      tag.Close();
      if (leave_at == 1) return;
      ASSERT_TRUE(tag.Open(text.data()));
      std::string_view value;
      EXPECT_EQ(tag.Read("short", value), AttributeState::kPresent);
      EXPECT_EQ(value, "fa");
      if (leave_at == 2) return;
      document_end.Restore();
    }();
    EXPECT_TRUE(text.Unchanged()) << leave_at;
  }
}

// A document from the builder read back by the lexical layer alone.
TEST(DefinitionMarkup, ReadsBuiltDocuments) {
  auto type = Document({{"name", "faktura"}, {"short", "fa"}, {"removable", "histcheck"}},
                       {Array({{"id", "1"}, {"distance", "0"}, {"table", "fakt"}, {"basic", "true"}},
                              {Field({{"name", "pdk"}, {"d-type", "num-key"}}),
                               Field({{"name", "cislo"}, {"xds-id", "101"}, {"d-type", "varc(20)"}})}),
                        Array({{"id", "2"}, {"previous", "1"}, {"table", "fakt_pol"}, {"basic", "true"}},
                              {Field({{"name", "psk"}, {"d-type", "num-key"}})})});
  type.Array("2").Field("psk").attributes.Set("xjoin", "4");
  type.Array("1").Field("cislo").end_tag = true;
  TextBuffer text(test_support::WriteDocument(type));

  std::vector<std::string> seen;
  ElementWalk arrays(text.data(), ElementName::kArray);
  ElementSpan array;
  while (arrays.Next(array) == ElementStep::kFound) {
    StartTag array_tag(ElementName::kArray);
    ASSERT_TRUE(array_tag.Open(array.start, array.end));
    std::int64_t id = 0;
    ASSERT_EQ(array_tag.ReadNumber("id", id), AttributeState::kPresent);
    array_tag.Close();
    TextCut array_end(array.end);
    ElementWalk fields(array.start, ElementName::kField);
    ElementSpan field;
    while (fields.Next(field) == ElementStep::kFound) {
      StartTag field_tag(ElementName::kField);
      ASSERT_TRUE(field_tag.Open(field.start));
      std::string_view name;
      std::int64_t join = 0;
      ASSERT_EQ(field_tag.Read("name", name), AttributeState::kPresent);
      std::string entry = std::to_string(id) + ":" + std::string(name);
      if (field_tag.ReadNumber("join", join) == AttributeState::kPresent) entry += "/" + std::to_string(join);
      seen.push_back(entry);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1:pdk", "1:cislo", "2:psk/4"}));
  EXPECT_TRUE(text.Unchanged());
}

// A definition directory from the builder: the role catalogue, and per role
// the master or per-role texts, whose documents the lexical layer finds.
TEST(DefinitionMarkup, ReadsBuiltDefinitionDirectories) {
  const auto type = Document({{"name", "faktura"}, {"short", "fa"}},
                             {Array({{"id", "1"}, {"distance", "0"}, {"table", "fakt"}, {"basic", "true"}},
                                    {Field({{"name", "pdk"}, {"d-type", "num-key"}})})});
  test_support::DefinitionSet set;
  set.roles.push_back({{type, Document({{"name", "sklad"}, {"short", "sk"}})}, {type}, {{"version", "24-01-02"}}, {}});
  set.roles.push_back({{}, {Document({{"name", "faktura"}, {"admin-filter", "x &gt; 1"}})}, {}, {}});
  const test_support::TemporaryDirectory directory;
  const std::string root = test_support::WriteDefinitionDirectory(directory, set);
  EXPECT_EQ(root, directory.path() + "/");
  EXPECT_EQ(test_support::ReadFile(root + "existing-roles.xrl"), "<existing-roles highest-role-id=\"2\"/>\n");

  const struct {
    const char* file;
    std::vector<std::string> names;
  } files[] = {
      {"R0000001/history.dad", {"faktura", "sklad"}},
      {"R0000001/role.dad", {"faktura"}},
      {"R0000002/history.dad", {}},
      {"R0000002/role.dad", {"faktura"}},
  };
  for (const auto& f : files) {
    TextBuffer text(test_support::ReadFile(root + f.file));
    std::vector<std::string> names;
    ElementWalk documents(text.data(), ElementName::kDocument);
    ElementSpan span;
    while (documents.Next(span) == ElementStep::kFound) {
      StartTag tag(ElementName::kDocument);
      ASSERT_TRUE(tag.Open(span.start, span.end));
      std::string_view name;
      EXPECT_EQ(tag.Read("name", name), AttributeState::kPresent);
      names.emplace_back(name);
    }
    EXPECT_EQ(names, f.names) << f.file;
    EXPECT_TRUE(text.Unchanged()) << f.file;
  }
  EXPECT_TRUE(test_support::ReadFile(root + "R0000001/history.dad").starts_with("<dad version=\"24-01-02\">\n"));
}

}  // namespace
}  // namespace vantorel

// Field values of any UTF-16 text through a document's XML: three text
// fields of a new document are set from the fuzzer's bytes, the item's XML
// for the role is written through the DOM and turned into the role-XML
// text, which libxml2 must read as well-formed XML whose elements give back
// each value, with the characters a stored text does not hold (controls
// other than tab, line feed and carriage return, surrogate units, U+FFFE
// and U+FFFF) as spaces.
//
// Input: the three values one after another, each a length byte followed
// by that many UTF-16 units (two bytes each, little-endian).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/role_xml_entry.h"
#include "foundation/text/utf.h"
#include "fuzz_expect.h"

namespace {

constexpr int kFuzzValues = 3;

// The order type of the document tests with three text fields t0, t1 and
// t2 that role 1 reads as elements of the order, made once.
class XmlFuzzModel {
 public:
  XmlFuzzModel() {
    base_.test.context().set_role_count(1);
    Show(*base_.root, "order");
    for (int i = 0; i < kFuzzValues; ++i) {
      const std::u16string name = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      fields_[i] = &vantorel::test_support::TypedField(base_.builder, *base_.root, 190 + static_cast<uint32_t>(i), name,
                                                       vantorel::data_type::kText);
      fields_[i]->element_path = {QString::fromStdU16String(name)};
      fields_[i]->field_flags |= vantorel::field_flag::kHasLocationNames;
      fields_[i]->rights.Reset(1);
      fields_[i]->rights.Set(0, vantorel::kRightCurrentView);
    }
  }

  vantorel::DocumentCache& cache() { return *base_.cache; }
  vantorel::DataFieldDefinition& field(int i) { return *fields_[i]; }

 private:
  static void Show(vantorel::NodeDefinition& node, const char* element) {
    node.element_path = {QString::fromLatin1(element)};
    node.rights.Reset(1);
    node.rights.Set(0, vantorel::kRightCurrentView);
  }

  vantorel::test_support::DocumentFixture base_;
  vantorel::DataFieldDefinition* fields_[kFuzzValues] = {};
};

bool XmlFuzzAllowed(char16_t unit) {
  if (unit < 0x20) return unit == u'\t' || unit == u'\n' || unit == u'\r';
  return unit != 0xFFFE && unit != 0xFFFF;
}

// The value as the XML shows it: a stored value holds no character XML
// does not allow and no surrogate unit; each became a space.
std::u16string XmlFuzzExpected(const std::u16string& value) {
  std::u16string shown = value;
  for (char16_t& unit : shown) {
    if ((unit >= 0xD800 && unit <= 0xDFFF) || !XmlFuzzAllowed(unit)) unit = u' ';
  }
  return shown;
}

std::string XmlFuzzContent(xmlNode* element) {
  xmlChar* content = xmlNodeGetContent(element);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static XmlFuzzModel model;
  std::vector<std::u16string> values;
  std::size_t at = 0;
  for (int i = 0; i < kFuzzValues; ++i) {
    std::u16string value;
    if (at < size) {
      const std::size_t units = data[at++];
      for (std::size_t u = 0; u < units && at + 1 < size; ++u, at += 2) {
        value.push_back(static_cast<char16_t>(data[at] | (data[at + 1] << 8)));
      }
    }
    values.push_back(value);
  }

  vantorel::Document& document = vantorel::Document::CreateNew(model.cache());
  vantorel::DocumentItem& item = *document.current_item();
  for (int i = 0; i < kFuzzValues; ++i) item.root_record().Value(model.field(i))->SetText(values[i]);
  NSquemot::LookupResult<vantorel::RoleXmlEntry> found = item.AcquireRoleXml(1);
  const std::string text(found.entry->Text(), found.entry->TextLength());

  xmlDoc* parsed = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  Expect(parsed != nullptr, "the role XML is well-formed");
  xmlNode* root = xmlDocGetRootElement(parsed);
  Expect(root != nullptr && std::string(reinterpret_cast<const char*>(root->name)) == "order", "the order element");
  int seen = 0;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const std::string name(reinterpret_cast<const char*>(child->name));
    if (name.size() != 2 || name[0] != 't' || name[1] < '0' || name[1] >= '0' + kFuzzValues) continue;
    const int i = name[1] - '0';
    Expect(XmlFuzzContent(child) == NSquemot::ToUtf8(XmlFuzzExpected(values[static_cast<std::size_t>(i)])),
           "an element gives back its value");
    ++seen;
  }
  Expect(seen == kFuzzValues, "every value has its element");
  xmlFreeDoc(parsed);

  if (found.hold == NSquemot::LookupHold::kRead) {
    found.entry->UnlockRead();
  } else {
    (void)found.entry->UnlockWrite();
  }
  (void)item.UnlockWrite();
  (void)document.UnlockWrite();
  document.Unpin();
  (void)model.cache().Clear();
  return 0;
}

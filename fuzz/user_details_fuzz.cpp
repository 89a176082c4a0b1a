// A cached user with fuzzed fields, rights and runtime values, written as a
// viewer with fuzzed rights sees it: the element always parses, carries
// exactly the attributes that viewer may see, and gives back every field as
// it was, apart from what XML does by design:
// - control characters other than TAB, LF and CR, and U+FFFE and U+FFFF,
//   come back as "?";
// - TAB and LF come back as blanks (attribute-value normalisation);
// - an unpaired surrogate comes back as U+FFFD.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "actions/users/user_details_writer.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "fuzz_expect.h"
#include "users/user_details_fixture.h"

namespace {

using vantorel::DetailsText;
using vantorel::kDetailsTextCount;
using vantorel::UserEntry;
using vantorel::UserText;

// Reads the input front to back; what runs out reads as zeros.
struct FuzzInput {
  // Not owned; moves forward as bytes are read, while size counts what is left.
  const uint8_t* data;
  std::size_t size;

  // The first byte read is the highest: 01 02 gives 0x0102, and a lone 01 asked for as two bytes
  // gives 0x0100. More than eight bytes would push the first ones out of the value.
  uint64_t Bytes(std::size_t count) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      value = (value << 8) | (size > 0 ? *data : 0U);
      if (size > 0) {
        ++data;
        --size;
      }
    }
    return value;
  }
  // UTF-16 units up to a NUL unit or the end, at most `limit` of them.
  std::u16string Text(std::size_t limit) {
    std::u16string text;
    // Units past the limit are still read and dropped up to the NUL, so the next text starts at
    // its own place: with a limit of 2, "abc", NUL, "d" gives "ab" and then "d". A single byte
    // left over is not read.
    while (size >= 2) {
      const auto unit = static_cast<char16_t>(Bytes(2));
      if (unit == 0) break;
      if (text.size() < limit) text.push_back(unit);
    }
    return text;
  }
};

// What libxml2 gives back of an attribute holding `text`.
std::string ReadBack(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code_point = text[i];
    if (code_point >= 0xD800 && code_point <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is then
      // skipped, or it would be taken for an unpaired one.
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      code_point = 0xFFFD;
    }
    // Has to come before the test for control characters, as TAB and LF are below 0x20 too. CR
    // matches neither branch and is expected back unchanged.
    if (code_point == u'\t' || code_point == u'\n') {
      out += ' ';
    } else if ((code_point < 0x20 && code_point != u'\r') || code_point == 0xFFFE || code_point == 0xFFFF) {
      out += '?';
    } else {
      char bytes[4];
      out.append(bytes, static_cast<std::size_t>(NSquemot::EncodeUtf8(code_point, bytes)));
    }
  }
  return out;
}

// Counts the attributes it checks, so that comparing with the node's own count at the end exposes
// any attribute nobody asked for. Each name may therefore be checked only once. The node belongs
// to the document, which must outlive this object.
class Element {
 public:
  explicit Element(xmlNode* node) : node_(node) {}

  // Checks one attribute and counts it.
  void Expect(const char* name, const std::string& value) {
    // libxml2 returns a copy that has to be freed, or null for a missing attribute, hence the null
    // check before the comparison. The leading :: reaches the free function that this method's
    // name hides.
    xmlChar* got = xmlGetProp(node_, reinterpret_cast<const xmlChar*>(name));
    ::Expect(got != nullptr, name);
    ::Expect(value == reinterpret_cast<const char*>(got), name);
    xmlFree(got);
    ++checked_;
  }
  std::size_t AttributeCount() const {
    std::size_t count = 0;
    for (const xmlAttr* attribute = node_->properties; attribute != nullptr; attribute = attribute->next) ++count;
    return count;
  }
  std::size_t checked() const { return checked_; }

 private:
  xmlNode* node_;
  std::size_t checked_ = 0;
};

// Paired by index with kDetailsEntryTexts, so both lists must keep the same order.
constexpr const char* kTextAttributes[kDetailsTextCount] = {
    "userid",      "name",   "email",     "folder", "team",   "function", "first-name", "last-name", "title-before",
    "title-after", "intstr", "assistant", "phone",  "mobile", "address",  "notes",      "lang"};
// The number is the right's position as HasRight takes it. The rows may stand in any order, since
// attributes are looked up by name.
constexpr std::pair<const char*, std::size_t> kRights[] = {
    {"r_admin", 0},     {"r_power", 1},       {"r_db", 2},       {"r_efiles", 10},    {"r_export", 6},
    {"r_guest", 4},     {"r_import", 5},      {"r_manage", 9},   {"r_stat", 3},       {"r_unlock", 7},
    {"r_pubsaves", 11}, {"r_publoads", 16},   {"r_fimport", 12}, {"r_dorequest", 13}, {"r_doaction", 14},
    {"r_repeat", 15},   {"r_impersonate", 17}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput input{data, size};
  vantorel::test_support::DetailedUser user;
  // Three bytes give 24 bits, one for each right from bit 0 up: 0x000005 grants rights 0 and 2.
  // Rights from 24 on would never be set.
  const uint64_t rights = input.Bytes(3);
  for (std::size_t right = 0; right < vantorel::kUserRightCount; ++right) {
    if ((rights >> right) & 1U) user.rights.push_back(right);
  }
  // Bit 0 makes the viewer the user himself, bit 1 makes him privileged, and bit 2 makes the user
  // live on the web server.
  const auto viewer_flags = static_cast<uint8_t>(input.Bytes(1));
  user.key = static_cast<int64_t>(input.Bytes(8) >> 2);  // the viewer may be the next key
  user.role = static_cast<uint16_t>(input.Bytes(2));
  user.sms = static_cast<char16_t>(input.Bytes(1));
  user.division = static_cast<int64_t>(input.Bytes(8));
  user.internal_id = static_cast<int64_t>(input.Bytes(8));
  user.mail_profile = static_cast<int64_t>(input.Bytes(8));
  user.last_logon = static_cast<int64_t>(input.Bytes(5));  // within the years a calendar writes in four digits
  // Only bits 1 to 10 count. The roles are added in ascending order, and the joined list expected
  // below follows that order.
  const auto roles = input.Bytes(2);
  for (uint16_t role = 1; role <= 10; ++role) {
    if ((roles >> role) & 1U) user.additional_roles.push_back(role);
  }
  for (std::u16string& text : user.texts) text = input.Text(vantorel::test_support::kDetailedTextLength);
  user.impersonation = input.Text(vantorel::test_support::kDetailedTextLength);

  const auto table = vantorel::test_support::DetailedTable({user});
  // A reference into the table, which must stay alive until the last check. The lookup finds the
  // user because the table was just built with him.
  const UserEntry& entry = *table->FindByKey(user.key);
  vantorel::test_support::FakeWebServer web;
  // The key was shifted right by two bits and so is never negative; -1 cannot match it.
  web.live_user = (viewer_flags & 4U) != 0 ? user.key : -1;
  vantorel::UserDetailsViewer viewer;
  viewer.key = (viewer_flags & 1U) != 0 ? user.key : user.key + 1;
  viewer.privileged = (viewer_flags & 2U) != 0;
  NSquemot::Buffer reply;
  vantorel::AppendCachedUserDetails(reply, entry, viewer, &web);
  std::string xml;
  reply.MoveToStdString(xml);

  xmlDoc* document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  Expect(document != nullptr, "the element parses");
  xmlNode* root = xmlDocGetRootElement(document);
  Expect(root != nullptr && std::strcmp(reinterpret_cast<const char*>(root->name), "user-details") == 0,
         "one user-details element");
  Expect(root->children == nullptr, "the element is empty");
  Element element(root);
  element.Expect("type", "ok");
  element.Expect("id", std::to_string(user.key));
  for (std::size_t i = 0; i < kDetailsTextCount; ++i) {
    // The expected text is taken from the stored entry, not from the fuzzed user, so this checks
    // the writer and not how the table stores texts.
    element.Expect(kTextAttributes[i], ReadBack(entry.Text(vantorel::test_support::kDetailsEntryTexts[i])));
  }
  element.Expect("division", std::to_string(user.division));
  element.Expect("intid", std::to_string(user.internal_id));
  element.Expect("valid", "true");
  const bool live_right = entry.HasRight(vantorel::kRightLive);
  element.Expect("live", live_right ? "true" : "false");
  // Without the live right the attribute must be missing altogether, not "false"; the final count
  // would reveal it.
  if (live_right) element.Expect("online", (viewer_flags & 4U) != 0 ? "true" : "false");
  // Only a privileged viewer or the user himself gets these attributes. For others they are not
  // looked up, so one written by mistake makes the final counts differ.
  if (viewer.privileged || (viewer_flags & 1U) != 0) {
    for (const auto& [name, right] : kRights) element.Expect(name, entry.HasRight(right) ? "true" : "false");
    element.Expect("role", std::to_string(entry.role()));
    // The field is any fuzzed byte; whatever is neither Y nor P must be written as "N".
    element.Expect("sms", user.sms == u'Y' ? "Y" : user.sms == u'P' ? "P" : "N");
    // Stays empty for a zero time or one that localtime_r cannot convert; the attribute is
    // expected even then, with an empty value.
    std::string last_logon;
    if (user.last_logon != 0) {
      const auto seconds = static_cast<std::time_t>(user.last_logon);
      std::tm local{};
      char text[48];
      if (localtime_r(&seconds, &local) != nullptr) {
        last_logon.assign(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
      }
    }
    element.Expect("lastlogon", last_logon);
    element.Expect("mailprofile",
                   user.mail_profile == vantorel::kNoMailProfile ? std::string() : std::to_string(user.mail_profile));
    element.Expect("impersonate", ReadBack(entry.Text(UserText::kImpersonationList)));
    // Unlike an empty last logon, an empty role list means no attribute at all. Roles 2 and 5 are
    // expected as "2,5".
    if (!user.additional_roles.empty()) {
      std::string joined;
      for (const uint16_t role : user.additional_roles) joined += (joined.empty() ? "" : ",") + std::to_string(role);
      element.Expect("add-roles", joined);
    }
  }
  // Must follow all the lookups, since it relies on each expected attribute having been counted
  // once.
  Expect(element.AttributeCount() == element.checked(), "no attribute beyond those the viewer may see");
  xmlFreeDoc(document);
  return 0;
}

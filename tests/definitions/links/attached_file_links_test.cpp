// The registration of attached-file links with fake parser, document cache
// and link map: which links are accepted, the role the check runs under, and
// the messages and flags each record keeps.
#include "definitions/links/attached_file_links.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantorel {
namespace {

// Drives RegisterAttachedFileLink through four fakes and compares the answer, the flags, the
// message numbers and the role that reached the check. The link map hands out the record that the
// call fills, the parser turns the link text into a DocumentLink, and the cache answers with the
// state prescribed by the case. Every case expects one record, accepted or not, so a refusal can
// be read from its flags and messages.
class FakeLinkMap final : public AttachedFileLinkMap {
 public:
  AttachedFileLink& AddAttachedFileLink(const QString& link, const QString& field, uint8_t language) override {
    auto& slot = records[{link, field}];
    // A second registration of the same link and field replaces the record, which ends any
    // reference returned for the first one.
    slot = std::make_unique<AttachedFileLink>(language);
    return *slot;
  }
  std::map<std::pair<QString, QString>, std::unique_ptr<AttachedFileLink>> records;
};

class FakeParser final : public DocumentLinkParser {
 public:
  bool ParseDocumentLink(const QString& link, DocumentLink& parsed) override {
    if (!link.startsWith(QLatin1String("type="))) return false;
    // The cache fake expects this key again, which shows that the parsed link is what reaches the
    // check.
    parsed.key = 5;
    const int roles = link.indexOf(QLatin1String("roles="));
    // Skips the six characters of "roles=" and takes everything to the end, so the roles must come
    // last in the link: "type=invoice&roles=4,8" gives "4,8".
    if (roles >= 0) parsed.roles = link.mid(roles + 6).toStdU16String();
    return true;
  }
};

class FakeDocumentCache final : public FileReferenceChecker {
 public:
  explicit FakeDocumentCache(FileReferenceState state) : state_(state) {}
  FileReferenceState CheckFileReference(const DocumentLink& link, uint16_t role, const QString& field_text,
                                        NSquemot::MessageCollector& messages) override {
    // Noted before the state is answered, so the role is known for refused links too.
    checked_role = role;
    EXPECT_EQ(link.key, 5);
    EXPECT_EQ(field_text, QStringLiteral("scan.pdf"));
    // The checker reports the unreadable case itself. The table expects this single message there,
    // so the registration must not add one of its own.
    if (state_ == FileReferenceState::kUnreadable) messages.LogText(1002109, "invoice 5");
    return state_;
  }
  // Empty means the cache was never asked, which a plain 0 could not be told apart from a check
  // under role 0.
  std::optional<uint16_t> checked_role;

 private:
  FileReferenceState state_;
};

// Answers 0 to both role questions, so a role of 8, 2 or 6 seen by the cache cannot have come from
// the user.
class FakeUser final : public NSquemot::BoundUser {
 public:
  NSquemot::ReadHoldable& EntryLockWords() override { return words_; }
  uint16_t DefaultRole() const override { return 0; }
  uint16_t PickRole(const QString& /*roles*/) const override { return 0; }
  bool MayImpersonate(const BoundUser& /*other*/) const override { return false; }

 private:
  class Words final : public NSquemot::LockWords {};
  Words words_;
};

// Reads the message numbers from the XML form, in the order written. The offset 8 is the length of
// number=" and stoul stops at the closing quote; a record without messages gives an empty list.
std::vector<uint32_t> MessageIds(AttachedFileLink& record) {
  std::string xml;
  record.messages.WriteXml(&xml, false, "m");
  std::vector<uint32_t> ids;
  for (std::size_t at = xml.find("number=\""); at != std::string::npos; at = xml.find("number=\"", at + 1)) {
    ids.push_back(static_cast<uint32_t>(std::stoul(xml.substr(at + 8))));
  }
  return ids;
}

TEST(RegisterAttachedFileLink, LinksAsATable) {
  using State = FileReferenceState;
  struct Case {
    const char* label;
    const char* link;
    bool with_cache;
    State state;
    uint16_t role;          // given to the call
    uint16_t context_role;  // the context's current role (switchable: 8)
    bool answer;
    uint8_t flags;
    std::vector<uint32_t> messages;
    std::optional<uint16_t> checked_role;  // none: the cache was not asked
  };
  // Several states are chosen to contradict the expected answer: the uploads and the case without
  // a cache would be refused if kUnreadable were consulted, and the garbage link would pass if
  // kFieldHoldsText were. The role cases show the precedence: roles in the link win over the given
  // 2 and the context's 6, the given 2 wins over 6, and 6 is used only when the call gives 0. The
  // refused flag belongs to a readable document with another file; an unreadable one leaves the
  // flags at 0.
  const Case cases[] = {
      {"an upload of this save ('-')", "-1", true, State::kUnreadable, 2, 0, true, kAttachedLinkAccepted, {}, {}},
      {"an upload of this save ('_')", "_tmp", true, State::kUnreadable, 2, 0, true, kAttachedLinkAccepted, {}, {}},
      {"no document cache", "type=invoice", false, State::kUnreadable, 2, 0, true, kAttachedLinkAccepted, {}, {}},
      {"an unparsable link", "garbage", true, State::kFieldHoldsText, 2, 0, false, 0, {1002106}, {}},
      {"the link's roles choose",
       "type=invoice&roles=4,8",
       true,
       State::kFieldHoldsText,
       2,
       6,
       true,
       kAttachedLinkAccepted,
       {},
       8},
      {"the given role", "type=invoice", true, State::kFieldHoldsText, 2, 6, true, kAttachedLinkAccepted, {}, 2},
      {"the context's role when none is given",
       "type=invoice",
       true,
       State::kFieldHoldsText,
       0,
       6,
       true,
       kAttachedLinkAccepted,
       {},
       6},
      {"readable, but the field holds another file",
       "type=invoice",
       true,
       State::kFieldLacksText,
       2,
       6,
       false,
       kAttachedLinkRefused,
       {1002006},
       2},
      {"missing or unreadable", "type=invoice", true, State::kUnreadable, 2, 6, false, 0, {1002109}, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    FakeLinkMap links;
    FakeParser parser;
    FakeDocumentCache cache(test.state);
    FakeUser user;
    NSquemot::RequestContext context(nullptr);
    context.user_entry = &user;
    context.current_role = test.context_role;
    // Of the link's roles "4,8" only 8 is in this set, which is why the check is expected under 8
    // and not under the first one listed.
    context.role_set = {8};
    const QString link = QString::fromLatin1(test.link);
    const QString field = QStringLiteral("scan.pdf");
    EXPECT_EQ(RegisterAttachedFileLink(AttachedFileLinkCall{link, field, links, &context, test.role,
                                                            test.with_cache ? &cache : nullptr, parser, 0}),
              test.answer);
    // Must hold before the lookup below, which throws if no record exists for this link and field.
    ASSERT_EQ(links.records.size(), 1u);
    AttachedFileLink& record = *links.records.at({link, field});
    EXPECT_EQ(record.flags, test.flags);
    EXPECT_EQ(MessageIds(record), test.messages);
    EXPECT_EQ(cache.checked_role, test.checked_role);
    context.user_entry = nullptr;  // no holds were taken
  }
}

}  // namespace
}  // namespace vantorel

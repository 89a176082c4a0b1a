// Records copying another record's values, and the notices messenger values
// queue for the users they name.
#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/typed_field_value.h"
#include "record_value_text.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

using test_support::DocumentFixture;
using test_support::RecordValueText;

// Gives back the three holds a test has on a document from CreateNew: the current item's write
// lock, the document's own write lock, then the pin. The item is reached through the document, so
// the pin goes last and nothing here touches the document afterwards. Each path that leaves a case
// early has to call this too.
void ReleaseNewDocument(Document& document) {
  (void)document.current_item()->UnlockWrite();
  (void)document.UnlockWrite();
  document.Unpin();
}

// Builds a row that has values from the start, so its key can be read at once, and hands ownership
// to the parent's child set under that key. The returned reference stays usable because the row
// itself does not move, only the pointer to it.
ItemRecord& AddCopyRow(DocumentItem& item, NodeRecord& parent, const NodeDefinition& node) {
  auto row = std::make_unique<ItemRecord>(&item, node, &parent, ItemRecord::WithValues{});
  ItemRecord& added = *row;
  // The key is read through `added`, not `row`, so it does not matter whether the compiler
  // evaluates the key or the move first.
  parent.ChildSetOf(node).Add(*added.Key(), std::move(row));
  return added;
}

TEST(RecordCopyTest, ValuesOrderAndDeletedMarkAreCopied) {
  struct Case {
    const char* name;
    bool source_deleted;
    bool source_later;  // the source row comes after the target
    bool target_has_values;
    bool copied;
  };
  const Case cases[] = {
      {"values only", false, false, true, true},
      {"a deleted row", true, false, true, true},
      {"another place", false, true, true, true},
      {"a target without the source's values", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentFixture fixture;
    Document& document = Document::CreateNew(*fixture.cache);
    DocumentItem& item = *document.current_item();
    ItemRecord& root = item.root_record();
    ItemRecord& first = AddCopyRow(item, root, *fixture.lines);
    ItemRecord& second = AddCopyRow(item, root, *fixture.lines);
    // With source_later the second row is copied onto the first, so the order number must go down
    // the list as well as up. In "another place" the source is `second` and the target `first`; in
    // the first two cases it is the other way round.
    ItemRecord& source = c.source_later ? second : first;
    source.Value(*fixture.line_name)->SetString(u"copied");
    if (c.source_deleted) source.SetDeleted(true);
    // Built without WithValues and not added to the parent's child set. It serves as the target in
    // the last case, where the copy must be refused because the source has values this record
    // lacks.
    ItemRecord read_form(&item, *fixture.lines, &root);
    ItemRecord& target = c.target_has_values ? (c.source_later ? first : second) : read_form;
    // Clears the mark left by creating the row, so that the changed flag checked below can come
    // from nothing but the copy.
    target.ClearChanged();

    EXPECT_EQ(target.CopyValuesFrom(source), c.copied);
    // A refused copy ends the case here, since the checks below hold for a completed copy.
    if (!c.copied) {
      ReleaseNewDocument(document);
      continue;
    }
    EXPECT_EQ(RecordValueText(target, *fixture.line_name), "copied");
    EXPECT_EQ(target.Key(), source.Key()) << "every value, the key among them";
    EXPECT_EQ(target.IsDeleted(), c.source_deleted);
    EXPECT_EQ(target.OrderNumber(), source.OrderNumber());
    EXPECT_NE(target.flags() & kRecordChanged, 0) << "a copied record is saved";
    ReleaseNewDocument(document);
  }
}

// A messenger field on the root and on the lines of the fixture's type.
struct NoticeFixture : DocumentFixture {
  // Adds one messenger field to each node, id 119 on the root and 129 on the lines, and keeps both
  // pointers so a test can alter the flags of a single field. The casts give the braced list one
  // element type.
  NoticeFixture() {
    for (NodeDefinition* node : {static_cast<NodeDefinition*>(root), static_cast<NodeDefinition*>(lines)}) {
      DataFieldDefinition& field =
          test_support::TypedField(builder, *node, node == root ? 119 : 129, u"xc_msg", data_type::kNumKey);
      field.field_flags |= field_flag::kMessenger;
      (node == root ? root_messenger : line_messenger) = &field;
    }
  }
  DataFieldDefinition* root_messenger = nullptr;
  DataFieldDefinition* line_messenger = nullptr;
};

// Checks the closing zero byte and returns the text without it: the bytes 'a', 'b', 0 give "ab".
// Missing or empty data, or a last byte other than zero, gives a marker that equals no expected
// notice, so the comparison fails with a readable text.
std::string NoticeText(const ChangeNotification& notice) {
  if (!notice.data || notice.data->empty() || notice.data->back() != 0) return "<not terminated>";
  return std::string(notice.data->begin(), notice.data->end() - 1);
}

TEST(ChangeNotificationTest, AMessengerValueQueuesANoticeForItsUser) {
  struct Case {
    const char* name;
    bool on_row;
    std::int64_t recipient;
    bool avoid_zero;
    bool avoid_join;
    bool queued;
  };
  // User 0 is an ordinary recipient until msg_avoid_zero is set; the last case shows that the
  // setting leaves other users' notices alone. The "row" case also carries the avoid-join mark
  // from the field's definition to the notice.
  const Case cases[] = {
      {"root", false, 42, false, false, true},
      {"row", true, 42, false, true, true},
      {"user 0", false, 0, false, false, true},
      {"user 0 avoided", false, 0, true, false, false},
      {"user 42 with user 0 avoided", false, 42, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeFixture fixture;
    fixture.test.settings().SetFlag(flag::msg_avoid_zero, c.avoid_zero);
    DataFieldDefinition& messenger = c.on_row ? *fixture.line_messenger : *fixture.root_messenger;
    if (c.avoid_join) messenger.field_flags |= field_flag::kMessengerAvoidsJoins;
    Document& document = Document::CreateNew(*fixture.cache);
    DocumentItem& item = *document.current_item();
    NodeRecord& record =
        c.on_row ? static_cast<NodeRecord&>(AddCopyRow(item, item.root_record(), *fixture.lines)) : item.root_record();
    FieldValue* value = record.Value(messenger);
    ASSERT_NE(value, nullptr);
    value->SetInt64(c.recipient);
    std::unordered_map<std::int64_t, std::vector<ChangeNotification>> notices;
    // Two senders write into the same map, which shows that a second notice is appended to the
    // user's list and does not replace the first.
    value->Typed()->QueueChangeNotification(31, notices);
    value->Typed()->QueueChangeNotification(32, notices);

    if (!c.queued) {
      // The whole map must be empty, which also rules out an empty list left behind under user 0.
      EXPECT_TRUE(notices.empty());
      ReleaseNewDocument(document);
      continue;
    }
    ASSERT_EQ(notices.size(), 1U);
    // operator[] would create an empty list for a wrong recipient, and the size check on the next
    // line then fails.
    const std::vector<ChangeNotification>& list = notices[c.recipient];
    ASSERT_EQ(list.size(), 2U) << "both notices, in order";
    EXPECT_EQ(list[0].sender, 31);
    EXPECT_EQ(list[1].sender, 32);
    EXPECT_EQ(list[0].type, 1U);
    EXPECT_EQ(list[0].avoid_join, c.avoid_join);
    // A notice from the root ends after f-id="119"; one from a row has f-id="129" followed by the
    // row's key as s-key.
    std::string expected = "doc-type=\"order\" d-key=\"" + std::to_string(document.dkey()) + "\" f-id=\"" +
                           std::to_string(messenger.id) + "\"";
    if (c.on_row) expected += " s-key=\"" + std::to_string(*record.Key()) + "\"";
    EXPECT_EQ(NoticeText(list[0]), expected);
    ReleaseNewDocument(document);
  }
}

TEST(ChangeNotificationTest, ALongTypeNameIsCutAtACharacter) {
  struct Case {
    const char* name;
    std::u16string type_name;
    std::string kept;
  };
  const std::u16string two_byte(200, u'\u010D');    // 400 bytes of "č"
  const std::u16string three_byte(100, u'\u20AC');  // 300 bytes of "€"
  const std::u16string ascii(300, u'a');
  // The kept name is at most 245 bytes and ends on a whole character: 122 two-byte characters make
  // 244 bytes and 81 three-byte ones make 243, as one more of either would pass 245. ASCII fills
  // the limit exactly.
  std::string two_byte_kept;
  for (int i = 0; i < 122; ++i) two_byte_kept += "\xC4\x8D";
  std::string three_byte_kept;
  for (int i = 0; i < 81; ++i) three_byte_kept += "\xE2\x82\xAC";
  const Case cases[] = {
      {"two-byte characters", two_byte, two_byte_kept},
      {"three-byte characters", three_byte, three_byte_kept},
      {"ASCII", ascii, std::string(245, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TestContext test;
    // The name belongs to the document type, so each case builds its own context, type and cache.
    test_support::ModelBuilder builder(test, c.type_name);
    ArrayDefinition& root = builder.Root(10, u"rt_long");
    test_support::KeyField(builder, root, 110, u"pdk").value_spec = KeySequence{};
    DataFieldDefinition& messenger = test_support::TypedField(builder, root, 111, u"xc_msg", data_type::kNumKey);
    messenger.field_flags |= field_flag::kMessenger;
    DocumentType& type = builder.Register();
    DocumentCache cache(type);
    Document& document = Document::CreateNew(cache);
    FieldValue* value = document.current_item()->root_record().Value(messenger);
    value->SetInt64(7);
    std::unordered_map<std::int64_t, std::vector<ChangeNotification>> notices;
    value->Typed()->QueueChangeNotification(1, notices);
    ASSERT_EQ(notices[7].size(), 1U);
    const std::string text = NoticeText(notices[7][0]);
    // The closing quote is part of the compared head, so a name cut one character too late fails
    // as surely as one cut too early. The rest of the notice depends on the document's key and is
    // left out.
    const std::string head = "doc-type=\"" + c.kept + "\" d-key=\"";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // NoticeText dropped the terminating zero, and the added 1 counts it again.
    EXPECT_LE(text.size() + 1, 502U) << "the notice fits its buffer";
    ReleaseNewDocument(document);
  }
}

}  // namespace
}  // namespace vantorel

// Links into a document's file fields: which record and field hold a file's
// text, the name shown for it (a reference's caption with the file's
// extension, or the file name after the last slash or backslash), the image
// flag, deleted rows and field rights; and the cache's check of such a link
// with its outcomes.
#include "documents/file_reference.h"

#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "definitions/links/file_reference_checker.h"
#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/field_value.h"
#include "documents/key_row_filter.h"
#include "documents/node_record.h"
#include "foundation/log/message_collector.h"
#include "scripted_row_filter.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::DocumentFixture;
using test_support::LoggedLine;
using test_support::TypedField;

// Finds nothing in the database: every document a test uses is in memory.
class FileRefEmptyDatabase final : public DocumentLoader {
 public:
  // Both views share the one member connection. The holder stays untouched, so the caller is given
  // no connection of its own to keep or release.
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    return &connection;
  }
  bool ReadVersions(Document& /*document*/, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    return true;
  }
  // A true return with found set to false says that the read worked and the document isn't there,
  // which differs from a read that failed. The cases with key 999 depend on this: the check must
  // report a missing document, not a database error.
  bool ReadTree(DocumentItem& /*item*/, std::int64_t /*dkey*/, Database& /*connection*/, bool& found,
                NSquemot::GeneralLog* /*sink*/, const NSquemot::DateTimeFields* /*at*/) override {
    found = false;
    return true;
  }
  bool ResolveNewKeys(DocumentItem& /*item*/, NSquemot::GeneralLog* /*sink*/) override { return true; }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& /*sink*/) override {}
  NSquemot::GeneralLog* InstanceLog() override { return &instance_log; }

  Database connection;
  // Kept apart from the sink each check is given, so a test that compares its sink sees just what
  // the check itself reported.
  CapturedLog instance_log;
};

// Role index 0 reads every field in both views; role index 1 reads all but
// the root's scan.
void FileRefGrant(FieldDefinition& field, bool second_role) {
  // Rights are indexed from zero, while the cache's checks take role numbers from one. Index 1
  // here is therefore the role that the cache tests pass as 2.
  field.rights.Reset(2);
  // With second_role false the loop stops after index 0, so index 1 keeps neither right. That is
  // how the scan becomes unreadable for the second role.
  const uint16_t roles = second_role ? 2 : 1;
  for (uint16_t role = 0; role < roles; ++role) {
    field.rights.Set(role, kRightCurrentView);
    field.rights.Set(role, kRightHistoryView);
  }
}

// The order type with file fields: the root's picture (imag), scan (file)
// and title (varc); each line's ref with its caption capt; the bookmark
// properties bkmprp_rfrn with their label gnrl_dsplbl in a table named
// xiusr and in one that is not.
struct FileRefFixture {
  FileRefFixture() {
    // The context must count the same two roles that FileRefGrant lays out on each field.
    base.test.context().set_role_count(2);
    // The helper returns the new field by reference and its address is kept here. The fixture
    // doesn't own these fields through the pointers; they are shortcuts for the tests.
    picture = &TypedField(base.builder, *base.root, 180, u"picture", data_type::kImag, 255);
    scan = &TypedField(base.builder, *base.root, 181, u"scan", data_type::kFile, 255);
    ref = &TypedField(base.builder, *base.lines, 182, u"ref", data_type::kFile, 255);
    capt = &TypedField(base.builder, *base.lines, 183, u"capt", data_type::kVarc, 60);
    bookmarks = &base.builder.Array(*base.root, 19, u"rt_xiusr");
    test_support::KeyField(base.builder, *bookmarks, 184, u"psk");
    test_support::OwnerKeyField(base.builder, *bookmarks, 185, u"tak");
    // A plain text type, unlike the file type of the same field in rt_xother. The title shows that
    // a text field normally holds no file, so a match here must come from the field's name in this
    // table.
    bookmark_ref = &TypedField(base.builder, *bookmarks, 186, u"bkmprp_rfrn", data_type::kVarc, 255);
    bookmark_label = &TypedField(base.builder, *bookmarks, 187, u"gnrl_dsplbl", data_type::kVarc, 60);
    others = &base.builder.Array(*base.root, 20, u"rt_xother");
    test_support::KeyField(base.builder, *others, 188, u"psk");
    test_support::OwnerKeyField(base.builder, *others, 189, u"tak");
    // Field names and row values repeat those of rt_xiusr, so a different shown name comes down to
    // the table: "Plan.pdf" there, "q.pdf" here.
    other_ref = &TypedField(base.builder, *others, 190, u"bkmprp_rfrn", data_type::kFile, 255);
    other_label = &TypedField(base.builder, *others, 191, u"gnrl_dsplbl", data_type::kVarc, 60);
    // The casts give the braced list one element type. Without them the list could not be deduced
    // if the pointers differ in type.
    for (FieldDefinition* field :
         {static_cast<FieldDefinition*>(picture), static_cast<FieldDefinition*>(base.title),
          static_cast<FieldDefinition*>(ref), static_cast<FieldDefinition*>(capt),
          static_cast<FieldDefinition*>(bookmark_ref), static_cast<FieldDefinition*>(bookmark_label),
          static_cast<FieldDefinition*>(other_ref), static_cast<FieldDefinition*>(other_label)}) {
      FileRefGrant(*field, true);
    }
    // The one field the second role can't read, used by the cases about a missing right.
    FileRefGrant(*scan, false);
  }

  DocumentFixture base;
  DataFieldDefinition* picture;
  DataFieldDefinition* scan;
  DataFieldDefinition* ref;
  DataFieldDefinition* capt;
  ArrayDefinition* bookmarks;
  DataFieldDefinition* bookmark_ref;
  DataFieldDefinition* bookmark_label;
  ArrayDefinition* others;
  DataFieldDefinition* other_ref;
  DataFieldDefinition* other_label;
};

ItemRecord& FileRefAddRow(DocumentItem& item, NodeRecord& parent, const NodeDefinition& node) {
  // The row gets its value storage at once, because the callers set values on it right after it is
  // added.
  auto row = std::make_unique<ItemRecord>(&item, node, &parent, ItemRecord::WithValues{});
  // The reference is taken before the pointer is moved away. The key below is read through it and
  // not through the pointer, since the order in which the two arguments are evaluated isn't fixed
  // and the pointer could already be empty.
  ItemRecord& added = *row;
  parent.ChildSetOf(node).Add(*added.Key(), std::move(row));
  return added;
}

// One order, idle in its cache: picture "img/logo.png", scan
// "c:\in/f.txt", title "docs/2024/scan.pdf"; lines with the reference
// "docs/2024/scan.pdf" captioned "Report.docx", "a\b\memo.txt" without a
// caption, "x/archive.tar" captioned "Notes" and the deleted "gone/old.pdf";
// "p/q.pdf" labelled "Plan.odt" in both bookmark tables.
struct FileRefDocument {
  // The document is held by reference and lives in the fixture's cache, so the fixture has to
  // outlive this struct.
  explicit FileRefDocument(FileRefFixture& fixture) : order(Document::CreateNew(*fixture.base.cache)) {
    DocumentItem& item = *order.current_item();
    ItemRecord& root = item.root_record();
    root.Value(*fixture.picture)->SetString(u"img/logo.png");
    // Both separators occur in one path, so the shown name must follow the last of either kind:
    // after the slash comes "f.txt", whereas cutting at the backslash would give "in/f.txt".
    root.Value(*fixture.scan)->SetString(u"c:\\in/f.txt");
    // The same text as the first line's reference. The case that looks for it in the title
    // therefore fails because of the field's type, not because the text differs.
    root.Value(*fixture.base.title)->SetString(u"docs/2024/scan.pdf");
    struct Line {
      const char16_t* ref;
      const char16_t* caption;
      bool deleted;
    };
    for (const Line& line : {Line{u"docs/2024/scan.pdf", u"Report.docx", false}, Line{u"a\\b\\memo.txt", u"", false},
                             Line{u"x/archive.tar", u"Notes", false}, Line{u"gone/old.pdf", u"", true}}) {
      ItemRecord& row = FileRefAddRow(item, root, *fixture.base.lines);
      row.Value(*fixture.ref)->SetString(line.ref);
      row.Value(*fixture.capt)->SetString(line.caption);
      row.SetDeleted(line.deleted);
      // Keys are kept in the order of the list above, the deleted row included, so index 0 is the
      // "Report.docx" line and index 3 the deleted one.
      line_keys.push_back(*row.Key());
    }
    ItemRecord& bookmark = FileRefAddRow(item, root, *fixture.bookmarks);
    bookmark.Value(*fixture.bookmark_ref)->SetString(u"p/q.pdf");
    bookmark.Value(*fixture.bookmark_label)->SetString(u"Plan.odt");
    ItemRecord& other = FileRefAddRow(item, root, *fixture.others);
    other.Value(*fixture.other_ref)->SetString(u"p/q.pdf");
    other.Value(*fixture.other_label)->SetString(u"Plan.odt");
    // Drops the change mark after the last edit and before the locks go, so the order is left as
    // an unchanged document. The item is then unlocked before the document that holds it, and the
    // pin is given up last.
    root.ClearChanged();
    (void)item.UnlockWrite();
    (void)order.UnlockWrite();
    order.Unpin();
  }

  Document& order;
  std::vector<std::int64_t> line_keys;
};

TEST(FileReference, TheRecordAndFieldHoldingAFileAndTheNameShownForIt) {
  FileRefFixture fixture;
  FileRefDocument document(fixture);
  ItemRecord& root = document.order.current_item()->root_record();
  struct Case {
    const char* name;
    std::u16string text;
    std::uint32_t node;
    // Field ids are those given in FileRefFixture. Node 10 is the root, 19 is rt_xiusr and 20 is
    // rt_xother.
    std::uint32_t field;
    int row;  // index into the lines, -1 for any row
    std::uint16_t role_index;
    bool match;
    std::u16string display_name;
    std::uint8_t flags;  // from 0xFF
  };
  const std::uint32_t lines = fixture.base.lines->id;
  // The shown name joins the caption's stem to the file's own extension. "Report.docx" over
  // "docs/2024/scan.pdf" gives "Report.pdf", "Notes" over "x/archive.tar" gives "Notes.tar", and
  // an empty caption falls back to the file name, "memo.txt". An image matches but gets no name.
  const std::vector<Case> cases = {
      {"caption with another extension", u"docs/2024/scan.pdf", lines, 182, -1, 0, true, u"Report.pdf", 0xFF},
      {"the row named by its key", u"docs/2024/scan.pdf", lines, 182, 0, 0, true, u"Report.pdf", 0xFF},
      {"another row's key", u"docs/2024/scan.pdf", lines, 182, 1, 0, false, u"", 0xFF},
      {"empty caption, backslash path", u"a\\b\\memo.txt", lines, 182, -1, 0, true, u"memo.txt", 0xFF},
      {"caption without an extension", u"x/archive.tar", lines, 182, -1, 1, true, u"Notes.tar", 0xFF},
      {"a deleted row is passed over", u"gone/old.pdf", lines, 182, -1, 0, false, u"", 0xFF},
      {"bkmprp_rfrn in xiusr shows its label", u"p/q.pdf", 19, 186, -1, 0, true, u"Plan.pdf", 0xFF},
      {"bkmprp_rfrn elsewhere is a plain file", u"p/q.pdf", 20, 190, -1, 0, true, u"q.pdf", 0xFF},
      {"imag clears the flag", u"img/logo.png", 10, 180, -1, 0, true, u"", 0xDF},
      {"file shows its name", u"c:\\in/f.txt", 10, 181, -1, 0, true, u"f.txt", 0xFF},
      {"a role without the field's right", u"c:\\in/f.txt", 10, 181, -1, 1, false, u"", 0xFF},
      {"another text", u"img/other.png", 10, 180, -1, 0, false, u"", 0xFF},
      {"a text field holds no file", u"docs/2024/scan.pdf", 10, 111, -1, 0, false, u"", 0xFF},
      {"a field the node lacks", u"docs/2024/scan.pdf", 10, 999, -1, 0, false, u"", 0xFF},
      {"a node the document lacks", u"docs/2024/scan.pdf", 77, 182, -1, 0, false, u"", 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileReferenceInfo info;
    // All bits start set so that a cleared one can be seen. The image case turns 0xFF into 0xDF,
    // which clears 0x20 alone, and a failed match must leave the byte as it was.
    info.flags = 0xFF;
    const std::int64_t row_key = c.row < 0 ? -1 : document.line_keys[static_cast<std::size_t>(c.row)];
    EXPECT_EQ(root.MatchFileReference(c.role_index, c.text, c.node, c.field, row_key, &info), c.match);
    // Converted to narrow strings so that a failure prints readable text instead of character
    // codes.
    EXPECT_EQ(QString::fromStdU16String(info.display_name).toStdString(),
              QString::fromStdU16String(c.display_name).toStdString());
    EXPECT_EQ(info.flags, c.flags);
    // Without the info only the answer comes back.
    EXPECT_EQ(root.MatchFileReference(c.role_index, c.text, c.node, c.field, row_key, nullptr), c.match);
  }
}

TEST(FileReference, TheCacheChecksALinkAgainstTheLoadedDocument) {
  // Two results are kept apart: the answer tells whether the check could be carried out, and
  // visible tells what it found. A hidden row or a missing right is a good answer with visible
  // false, while a failed filter is a bad answer that leaves visible as it was.
  struct Case {
    const char* name;
    std::int64_t dkey;  // 0: the order's
    // Counted from one, so role 2 is the index 1 that has no right to the scan.
    std::uint16_t role;
    // No value means that the check gets a null filter, which is different from a filter that
    // finds the row visible.
    std::optional<RowVisibility> filter;
    std::u16string text;
    bool answer;
    bool visible;
    std::vector<LoggedLine> sink;
  };
  const std::vector<Case> cases = {
      {"readable and holding the file", 0, 1, std::nullopt, u"c:\\in/f.txt", true, true, {}},
      {"visible through the admin filter", 0, 1, RowVisibility::kVisible, u"c:\\in/f.txt", true, true, {}},
      {"hidden by the admin filter", 0, 1, RowVisibility::kHidden, u"c:\\in/f.txt", true, false, {}},
      {"the admin filter failed", 0, 1, RowVisibility::kFailed, u"c:\\in/f.txt", false, true, {}},
      {"a role without the field's right", 0, 2, std::nullopt, u"c:\\in/f.txt", true, false, {}},
      {"the field holds another file", 0, 1, std::nullopt, u"c:\\in/g.txt", true, false, {}},
      {"the source document is missing", 999, 1, std::nullopt, u"c:\\in/f.txt", false, true, {{1002109, "order(999)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own cache and order, so the reader count and the search for 999 below
    // can't be affected by an earlier case.
    FileRefFixture fixture;
    FileRefDocument document(fixture);
    FileRefEmptyDatabase database;
    fixture.base.cache->set_loader(&database);
    std::optional<test_support::ScriptedRowFilter> filter;
    if (c.filter) filter.emplace(*c.filter);
    CapturedLog sink;
    // Starts true so that a false can come from the check alone. The two failing cases expect it
    // still true.
    bool visible = true;
    FileReferenceInfo info;
    const std::int64_t dkey = c.dkey != 0 ? c.dkey : document.order.dkey();
    EXPECT_EQ(fixture.base.cache->CheckFileReference(nullptr, filter ? &*filter : nullptr, visible, c.text, dkey, 10,
                                                     181, -1, 0, c.role, &info, &sink),
              c.answer);
    EXPECT_EQ(visible, c.visible);
    EXPECT_EQ(sink.lines(), c.sink);
    // The name is filled in just when the check succeeded and the link is visible, so a caller who
    // may not see the file doesn't learn its name either.
    EXPECT_EQ(info.display_name, c.answer && c.visible ? u"f.txt" : u"");
    // Checked after every outcome, because an early return on a failed filter or a missing right
    // must give back the item as well.
    EXPECT_EQ(document.order.current_item()->ReaderCounter(), 0) << "the item is released";
    // Looking for 999 must not leave a placeholder behind, or a later search would find an empty
    // document in the cache.
    EXPECT_EQ(fixture.base.cache->Find(999), nullptr) << "a missing document leaves no entry";
  }
}

TEST(FileReference, ASavesLinkIsCheckedThroughTheTypesCache) {
  FileRefFixture fixture;
  FileRefDocument document(fixture);
  FileRefEmptyDatabase database;
  fixture.base.cache->set_loader(&database);
  // The type's own cache is the one a link names.
  DocumentType& type = *fixture.base.type;
  // The test installs a cache of its own here and removes it at the end, so the type must start
  // without one.
  ASSERT_EQ(type.documents, nullptr);
  auto own = std::make_unique<DocumentCache>(type);
  // The plain pointer is taken before ownership moves to the type, and serves to recognise the
  // checker that the link leads to.
  DocumentCache* own_cache = own.get();
  type.documents = std::move(own);
  // The type is written in capitals and is still found, so the lookup ignores case.
  const QString link = QStringLiteral("type=ORDER~key=%1~arrayid=10~fieldid=181").arg(document.order.dkey());
  EXPECT_EQ(FileReferenceCheckerFor(link, fixture.base.test.context()), own_cache);
  // The type is valid here, so the null comes from the key, which isn't a number. The next check
  // has a good key and an unknown type.
  EXPECT_EQ(
      FileReferenceCheckerFor(QStringLiteral("type=order~key=x~arrayid=10~fieldid=181"), fixture.base.test.context()),
      nullptr);
  EXPECT_EQ(
      FileReferenceCheckerFor(QStringLiteral("type=none~key=1~arrayid=10~fieldid=181"), fixture.base.test.context()),
      nullptr);

  struct Case {
    const char* name;
    std::int64_t dkey;  // 0: the order's
    std::uint16_t role;
    const char* text;
    FileReferenceState state;
    std::size_t messages;
  };
  // The same outcomes as in the cache test, folded into one state. A missing right and another
  // file both become kFieldLacksText, so the caller can't tell them apart, and a missing document
  // becomes kUnreadable with one message.
  const Case cases[] = {
      {"the field holds the file", 0, 1, "c:\\in/f.txt", FileReferenceState::kFieldHoldsText, 0},
      {"another file", 0, 1, "c:\\in/g.txt", FileReferenceState::kFieldLacksText, 0},
      {"a role without the right", 0, 2, "c:\\in/f.txt", FileReferenceState::kFieldLacksText, 0},
      {"no such document", 999, 1, "c:\\in/f.txt", FileReferenceState::kUnreadable, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentLink parsed;
    parsed.type = &type;
    parsed.key = c.dkey != 0 ? c.dkey : document.order.dkey();
    parsed.array_id = 10;
    parsed.field_id = 181;
    NSquemot::MessageCollector messages(0, nullptr);
    // Runs on the fixture's cache, which holds the order. The type's own cache created above is a
    // separate one and served to resolve the link.
    EXPECT_EQ(fixture.base.cache->CheckFileReference(parsed, c.role, QString::fromUtf8(c.text), messages), c.state);
    EXPECT_EQ(messages.PendingCount(), c.messages);
  }
  // Puts the type back as the test found it and destroys the cache while the type it was built on
  // still exists.
  type.documents.reset();
}

}  // namespace
}  // namespace vantorel

// save-document's replies on a prepared instance of the canonical
// definitions, byte for byte and read by libxml2, and what a failed save
// leaves: no lock held, the stored rows as they were.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "actions/documents/document_save.h"
#include "documents/visited_items.h"
#include "instance_preparation_live.h"

namespace vantorel {
namespace {

using SaveDocumentReplies = InstancePreparationLive;

// A reply can be empty or hold several save-result elements side by side, and neither is a
// well-formed document by itself. The added root element makes both parse.
bool ReadsAsXml(const std::string& reply) {
  const std::string text = "<r>" + reply + "</r>";
  // The flags keep the parser off the network and stop it from printing; a malformed reply then
  // shows up just as a null document.
  xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool read = document != nullptr;
  // xmlFreeDoc accepts null, so a failed parse needs no branch of its own.
  xmlFreeDoc(document);
  return read;
}

// Whether another thread takes the write lock of `dkey`'s tree at once.
bool AnotherThreadLocks(AppContext& context, int64_t dkey) {
  // The flag is written by the other thread and read after join, which orders the two accesses
  // without an atomic. It stays false if the lookup below fails, so the caller sees a failed
  // lookup in the same way as a lock still held.
  bool locked = false;
  std::thread other([&] {
    DocumentType* type = context.FindDocumentType(u"invoice");
    auto* cache = type != nullptr ? dynamic_cast<DocumentCache*>(type->documents.get()) : nullptr;
    DocumentItem* item = nullptr;
    if (cache == nullptr || !cache->Acquire(nullptr, dkey, item, nullptr) || item == nullptr) return;
    ThreadVisitedItems read;
    // The document comes from Acquire with its tree read-locked. That lock is given up first, so
    // the write attempt can't be refused because of this thread's own read lock.
    item->ReleaseReadLockTree(*read);
    ThreadVisitedItems visited;
    // The try answers at once instead of waiting, so a lock left behind by a save gives a failed
    // expectation and not a hanging test.
    locked = item->TryWriteLockTree(*visited);
    // The release goes through the items recorded as visited whatever the try answered, so a try
    // that took part of the tree leaves nothing locked for the next case.
    for (DocumentItem* held : visited->items()) (void)held->ReleaseWriteLock();
  });
  other.join();
  return locked;
}

// One saved invoice serves the whole table of requests. The order of the cases matters: the second
// one really stores the note 'changed', and the later failures are compared with that state.
TEST_F(SaveDocumentReplies, EveryFormOfTheReplyAndWhatAFailureLeaves) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    std::string reply;
    const std::string key = SaveNewInvoice(context, *main, "first");
    ASSERT_FALSE(key.empty());
    const std::u16string key16 = NSquemot::ToUtf16(key);
    const std::string note = "<note changed='true'>changed</note>";
    // The snapshot joins the note, main's invoice count, the archive's row count and the
    // tblfilestat count with slashes, such as "first/1/1/" and a last number. The note must stay
    // in front and hold no slash, because a check below cuts it out at the first one.
    const auto stored = [&] {
      return QueryText(*main, u"SELECT note || '/' || (SELECT count(*) FROM rt_invoice) FROM rt_invoice WHERE pdk = " +
                                  key16) +
             "/" + std::to_string(QueryInt(*archive, u"SELECT count(*) FROM rt_invoice")) + "/" +
             std::to_string(QueryInt(*main, u"SELECT count(*) FROM tblfilestat"));
    };
    // This text is also used as a regular expression; the key is made of digits and needs no
    // escaping.
    const std::string ok =
        "<save-result type=\"ok\" doc-type=\"invoice\" dkey=\"" + key + "\" orig-dkey=\"" + key + "\"/>";
    // The key of a new document isn't known beforehand, so the pattern takes a run of digits. It
    // ends inside orig-dkey, and the case adds the '#' key and the closing characters.
    const std::string new_ok = "<save-result type=\"ok\" doc-type=\"invoice\" dkey=\"[0-9]+\" orig-dkey=\"";
    const std::string not_done = "\" detail=\"Neprovaden z duvodu vraceni transakce.\"/>";
    // In the transactional case the unknown type fails the whole request: the first invoice is
    // reported as not done under its own key, and '#n' with an empty dkey because it received
    // none. Without the transaction the same request stores both invoices and reports an error for
    // the middle document alone.
    const struct {
      const char* what;
      std::string request;
      std::string expected;  // a regular expression
      bool result;
    } cases[] = {
        {"transactional, the second of unknown type",
         "<save-document transactional='true'><invoice dkey='" + key + "'>" + note +
             "</invoice><nosuch dkey='5'/><invoice dkey='#n'>" + note + "</invoice></save-document>",
         "<save-result type=\"error\" doc-type=\"invoice\" dkey=\"" + key + "\" orig-dkey=\"" + key + not_done +
             "<save-result type=\"error\" dkey=\"\" orig-dkey=\"5\" doc-type=\"nosuch\" detail=\"Neplatny typ "
             "dokumentu.\"/><save-result type=\"error\" dkey=\"\" orig-dkey=\"#n\" doc-type=\"invoice" +
             not_done,
         false},
        {"the same not transactional",
         "<save-document transactional='false'><invoice dkey='" + key + "'>" + note +
             "</invoice><nosuch dkey='5'/><invoice dkey='#n'>" + note + "</invoice></save-document>",
         ok +
             "<save-result type=\"error\" dkey=\"\" orig-dkey=\"5\" doc-type=\"nosuch\" detail=\"Neplatny typ "
             "dokumentu.\"/>" +
             new_ok + "#n\"/>",
         false},
        {"an envelope whose id holds markup", "<save-document envelope='true' id='a\"b&lt;c'/>",
         "<save-document id=\"a&quot;b&lt;c\"></save-document>", true},
        {"an empty save-document", "<save-document/>", "", true},
        {"two new documents in one transaction",
         "<save-document transactional='true'><invoice dkey='#1'>" + note + "</invoice><invoice dkey='#2'>" + note +
             "</invoice></save-document>",
         new_ok + "#1\"/>" + new_ok + "#2\"/>", true},
        {"dkey x", "<save-document><invoice dkey='x'/></save-document>",
         "<save-result type=\"error\" doc-type=\"invoice\" dkey=\"x\" orig-dkey=\"x\" detail=\"Nepodarilo se "
         "rozpoznat dkey.\"/>",
         false},
        {"an empty dkey", "<save-document><invoice dkey=''/></save-document>",
         "<save-result type=\"error\" doc-type=\"invoice\" dkey=\"\" orig-dkey=\"\" detail=\"Nepodarilo se "
         "rozpoznat dkey.\"/>",
         false},
        {"no dkey", "<save-document><invoice/></save-document>",
         "<save-result type=\"error\" doc-type=\"invoice\" dkey=\"\" orig-dkey=\"\" detail=\"Nepodarilo se "
         "rozpoznat dkey.\"/>",
         false},
        {"a dkey of 2^63", "<save-document><invoice dkey='9223372036854775808'/></save-document>",
         "<save-result type=\"error\" doc-type=\"invoice\" dkey=\"9223372036854775808\" "
         "orig-dkey=\"9223372036854775808\" detail=\"Nepodarilo se rozpoznat dkey.\"/>",
         false},
        {"a key nobody saved", "<save-document><invoice dkey='987654'/></save-document>",
         "<save-result type=\"error\" doc-type=\"invoice\" dkey=\"987654\" orig-dkey=\"987654\" detail=\"Dokument "
         "neexistuje.\"/>",
         false},
        {"a change that does not apply",
         "<save-document><invoice dkey='" + key + "'><total changed='true'>many</total></invoice></save-document>",
         "<save-result type=\"error\" doc-type=\"invoice\" dkey=\"" + key + "\" orig-dkey=\"" + key +
             "\" detail=\"Pri provadeni zmen doslo k chybe.\">(<error [^>]*/>)+</save-result>",
         false},
        {"markup in the key of a known type", "<save-document><invoice dkey='&quot;&lt;&amp;'/></save-document>",
         "<save-result type=\"error\" doc-type=\"invoice\" dkey=\"&quot;&lt;&amp;\" orig-dkey=\"&quot;&lt;&amp;\" "
         "detail=\"Nepodarilo se rozpoznat dkey.\"/>",
         false},
        {"markup in the key of an unknown type", "<save-document><No_Such dkey='&quot;&lt;&amp;'/></save-document>",
         "<save-result type=\"error\" dkey=\"\" orig-dkey=\"&quot;&lt;&amp;\" doc-type=\"no_such\" "
         "detail=\"Neplatny typ dokumentu.\"/>",
         false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // The snapshot is taken anew for each case, since the cases that succeed add rows.
      const std::string before = stored();
      // One failed document makes the result false, even in the case where the other two are
      // saved.
      const bool result = RunDocumentRequest(context, 1, false, c.request, reply);
      EXPECT_EQ(result, c.result) << reply;
      // regex_match must cover the entire reply, so the empty pattern of the empty save-document
      // accepts nothing but an empty reply.
      EXPECT_TRUE(std::regex_match(reply, std::regex(c.expected))) << reply;
      EXPECT_TRUE(ReadsAsXml(reply)) << reply;
      // The check runs after successes and failures alike, because both paths have to release the
      // invoice's tree.
      EXPECT_TRUE(AnotherThreadLocks(context, std::stoll(key))) << "no lock stays held";
      if (c.result) continue;
      // This case is recognised by its label, so the text here and in the table must change
      // together. It returns false but does store two documents, and comparing snapshots would
      // fail.
      if (std::string(c.what) != "the same not transactional") {
        EXPECT_EQ(stored(), before) << "nothing stored";
        std::string read;
        // The document is read back through the server, to see whether a refused change stayed in
        // memory after the database kept the old row.
        ASSERT_TRUE(RunDocumentRequest(
            context, 1, false, "<get-document><document dkey='" + key + "' type='invoice'/></get-document>", read));
        // The expected note comes from the row itself: 'first' after the first case, 'changed'
        // after the later ones.
        EXPECT_NE(read.find("<note>" + stored().substr(0, stored().find('/')) + "</note>"), std::string::npos)
            << "the cache holds what is stored: " << read;
      }
    }
    // The auditor's role has no users type.
    const std::string before = stored();
    // The type exists but this user can't reach it, so the reply names the denied access and not
    // an invalid document type.
    EXPECT_FALSE(RunDocumentRequest(context, 3, false,
                                    "<save-document><users dkey='0'><email changed='true'>a@b</email></users>"
                                    "</save-document>",
                                    reply));
    EXPECT_EQ(reply,
              "<save-result type=\"error\" doc-type=\"users\" dkey=\"0\" orig-dkey=\"0\" detail=\"Uzivatel nema "
              "opravneni k pristupu k dokumentu\"/>");
    EXPECT_EQ(stored(), before);
  })) << Lines(world.log.captured);
}

TEST_F(SaveDocumentReplies, TheHistoryAttributesReachTheArchiveAsGiven) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    std::string reply;
    const std::string key = SaveNewInvoice(context, *main, "first");
    ASSERT_FALSE(key.empty());
    // The label is 250 characters long, and the first case expects 200 of them in the archive.
    const std::string label(250, 'L');
    // "true" in any case leaves an option off; any other value, the empty
    // one included, switches it on.
    const struct {
      const char* what;
      std::string attributes;
      std::string row;  // label length, history key, date, option A, option B
    } cases[] = {
        {"a long label, a key and a date that do not parse, TRUE and empty options",
         "hist-label='" + label + "' hist-key='12x' hist-date='not a date' hist-optionA='TRUE' hist-optionB=''",
         "200|NULL|NULL|false|true"},
        {"a key, a date and an option that is not true",
         "hist-key='-12' hist-date='2026-03-01T10:20:30' hist-optionA='yes'", "NULL|-12|2026-03-01 10:20:30|true|NULL"},
        {"no attributes", "", "NULL|NULL|NULL|NULL|NULL"},
    };
    // The counter gives the notes r1, r2 and r3, so each save carries a real change and the row
    // read afterwards belongs to it, even in the case without attributes.
    int round = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(RunDocumentRequest(context, 1, false,
                                     "<save-document><invoice dkey='" + key + "' " + c.attributes +
                                         "><note changed='true'>r" + std::to_string(++round) +
                                         "</note></invoice></save-document>",
                                     reply))
          << reply;
      // In SQL, joining text with NULL gives NULL, so each column is coalesced first. The highest
      // __histid__ selects the row just written. For the first case '12x' gives NULL rather than
      // 12, 'TRUE' gives false and the empty option gives true; an option left out, as in the
      // second case, stays NULL.
      EXPECT_EQ(QueryText(*archive,
                          u"SELECT coalesce(length(label)::text, 'NULL') || '|' || coalesce(numkey::text, 'NULL') || "
                          u"'|' || coalesce(date::text, 'NULL') || '|' || coalesce(optiona::text, 'NULL') || '|' || "
                          u"coalesce(optionb::text, 'NULL') FROM ht_invoice WHERE dkey = " +
                              NSquemot::ToUtf16(key) + u" ORDER BY __histid__ DESC LIMIT 1"),
                c.row);
    }
  })) << Lines(world.log.captured);
}

// Main commits before the archive, so a failure in between can't undo the document. The test
// follows that state through the reply, both databases, the log and a later read.
TEST_F(SaveDocumentReplies, AnArchiveThatFailsToCommitAfterMainLeavesTheDocumentSavedWithoutHistory) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    // The archive's history row fails its check only at the commit, after
    // main has committed.
    for (const char16_t* sql :
         {u"CREATE FUNCTION vt_late() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'late'; END$$",
          u"CREATE CONSTRAINT TRIGGER vt_late AFTER INSERT ON ht_invoice DEFERRABLE INITIALLY DEFERRED "
          u"FOR EACH ROW EXECUTE FUNCTION vt_late()"}) {
      // The function has to exist before the trigger that names it. The trigger must be deferred:
      // an ordinary one would raise at the insert, while main could still roll back, and a
      // different path would be tested.
      ASSERT_TRUE(archive->ExecDirect(nullptr, sql));
      ASSERT_TRUE(archive->ResetStatement(nullptr, false));
    }
    std::string reply;
    // The request answers false although the document is stored, so a false result alone doesn't
    // mean that nothing was saved.
    EXPECT_FALSE(RunDocumentRequest(context, 1, false,
                                    "<save-document><invoice dkey='#i'><note changed='true'>kept</note></invoice>"
                                    "</save-document>",
                                    reply));
    // The key is found through the note in main and not taken from the reply, so the next check
    // can prove that the reply reports the real key for '#i'.
    const std::string key = QueryText(*main, u"SELECT pdk::text FROM rt_invoice WHERE note = 'kept'");
    ASSERT_FALSE(key.empty()) << "main decides: the document is saved";
    EXPECT_EQ(reply, "<save-result type=\"error\" doc-type=\"invoice\" dkey=\"" + key +
                         "\" orig-dkey=\"#i\" detail=\"Dokument byl ulozen, jeho historie nikoli.\"/>");
    // The trigger sits on ht_invoice, yet rt_invoice is empty too: the failed commit takes back
    // the archive's whole transaction.
    EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM rt_invoice"), 0);
    // Comparing the whole list requires exactly one such message, naming the type and the new key.
    EXPECT_EQ(world.log.captured.Texts(kMsgSavedWithoutHistory), (std::vector<std::string>{"invoice(" + key + ")"}));
    std::string read;
    // The server must still serve the saved note, so the archive's failure may not drop or revert
    // the document it holds.
    ASSERT_TRUE(RunDocumentRequest(context, 1, false,
                                   "<get-document><document dkey='" + key + "' type='invoice'/></get-document>", read));
    EXPECT_NE(read.find("<note>kept</note>"), std::string::npos) << read;
  })) << Lines(world.log.captured);
}

}  // namespace
}  // namespace vantorel

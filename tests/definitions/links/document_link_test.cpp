// Document links read against a registry of real document types: every
// parameter in any order, the type found without regard to case, and the
// links refused for a missing or unknown part or a number that does not read.
#include "definitions/links/document_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "captured_log.h"
#include "definitions/definition_context.h"
#include "definitions/nodes/document_type.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;

// Supplies the document types that the links in the table are resolved against. ParseDocumentLink
// gets the link text, the context with these types and a result to fill; the test then compares
// the result part by part, or checks that a refused link left it alone. The registry is built once
// and only read afterwards, so the cases do not influence each other.
class Registry {
 public:
  Registry()
      : settings_(SettingsSource{&log_, "/nonexistent-vantorel-test/", "absent", false}), context_(settings_, log_) {
    // A plain name, one with underscores and one with a non-ASCII letter, so that the capitals in
    // the table test case folding beyond ASCII as well.
    for (const char16_t* name : {u"invoice", u"x_mail_profile", u"f\u00e1ktura"}) {
      EXPECT_TRUE(context_.AddDocumentType(std::make_unique<DocumentType>(context_, name, 0, false, false)));
    }
  }
  const DefinitionContext& context() const { return context_; }
  // Gives the registered object itself, so the test can compare the parsed type by identity.
  DocumentType* Type(std::u16string_view name) const { return context_.FindDocumentType(name); }

 private:
  // The context is built from the settings and the log, and the settings from the log. Members are
  // constructed in this order, so moving one would hand out an object that does not exist yet.
  CapturedLog log_;
  ServerSettings settings_;
  DefinitionContext context_;
};

// What an accepted link must yield. Parts missing from the link are listed with their defaults: -1
// for the array key, 0 for the history key and an empty text for the roles.
struct Expected {
  std::u16string type;
  int64_t key;
  uint32_t array_id;
  int64_t array_key;
  uint32_t field_id;
  int64_t history_key;
  std::u16string roles;
};

TEST(DocumentLinkTest, LinksAsATable) {
  const Registry registry;
  struct Case {
    const char* what;
    std::u16string link;
    std::optional<Expected> expected;  // nullopt: refused
  };
  // Parts are separated by "~", and dashes between roles become commas, so "1-2-3" reads as
  // "1,2,3". The limits are tried on both sides: 4294967295 is the largest arrayid and 4294967296
  // is refused, and a key of 9223372036854775808 is one more than 64 signed bits hold. An optional
  // number may be absent, but once named it must read, so an empty histkey refuses the whole link
  // while an empty roles value is accepted.
  const Case cases[] = {
      {"the four required parts", u"type=invoice~key=5~arrayid=7~fieldid=120",
       Expected{u"invoice", 5, 7, -1, 120, 0, u""}},
      {"every part, in another order", u"roles=1-2-3~fieldid=120~histkey=3~arraykey=9~arrayid=7~key=-5~type=invoice",
       Expected{u"invoice", -5, 7, 9, 120, 3, u"1,2,3"}},
      {"key= is not read inside arraykey= or histkey=", u"arraykey=9~histkey=4~type=invoice~key=6~arrayid=1~fieldid=2",
       Expected{u"invoice", 6, 1, 9, 2, 4, u""}},
      {"the type in capitals", u"type=X_Mail_Profile~key=1~arrayid=200~fieldid=210",
       Expected{u"x_mail_profile", 1, 200, -1, 210, 0, u""}},
      {"a non-ASCII type in capitals", u"type=F\u00c1KTURA~key=1~arrayid=2~fieldid=3",
       Expected{u"f\u00e1ktura", 1, 2, -1, 3, 0, u""}},
      {"an empty roles value", u"type=invoice~key=1~arrayid=2~fieldid=3~roles=",
       Expected{u"invoice", 1, 2, -1, 3, 0, u""}},
      {"the first of a repeated part", u"type=invoice~key=1~key=2~arrayid=2~fieldid=3",
       Expected{u"invoice", 1, 2, -1, 3, 0, u""}},
      {"the extreme numbers",
       u"type=invoice~key=-9223372036854775808~arrayid=4294967295~fieldid=0~histkey=9223372036854775807",
       Expected{u"invoice", INT64_MIN, 4294967295U, -1, 0, INT64_MAX, u""}},
      {"no type", u"key=5~arrayid=7~fieldid=120", std::nullopt},
      {"no key", u"type=invoice~arrayid=7~fieldid=120", std::nullopt},
      {"no arrayid", u"type=invoice~key=5~fieldid=120", std::nullopt},
      {"no fieldid", u"type=invoice~key=5~arrayid=7", std::nullopt},
      {"a name inside another word", u"type=invoice~xkey=5~arrayid=7~fieldid=120", std::nullopt},
      {"an unknown type", u"type=order~key=5~arrayid=7~fieldid=120", std::nullopt},
      {"an empty type", u"type=~key=5~arrayid=7~fieldid=120", std::nullopt},
      {"an empty key", u"type=invoice~key=~arrayid=7~fieldid=120", std::nullopt},
      {"a key with letters behind", u"type=invoice~key=12a~arrayid=7~fieldid=120", std::nullopt},
      {"a key with a plus sign", u"type=invoice~key=+5~arrayid=7~fieldid=120", std::nullopt},
      {"a key beyond 64 bits", u"type=invoice~key=9223372036854775808~arrayid=7~fieldid=120", std::nullopt},
      {"a negative arrayid", u"type=invoice~key=5~arrayid=-1~fieldid=120", std::nullopt},
      {"an arrayid beyond 32 bits", u"type=invoice~key=5~arrayid=4294967296~fieldid=120", std::nullopt},
      {"a fractional fieldid", u"type=invoice~key=5~arrayid=7~fieldid=1.5", std::nullopt},
      {"full-width digits", u"type=invoice~key=\uff15~arrayid=7~fieldid=120", std::nullopt},
      {"a blank before the number", u"type=invoice~key= 5~arrayid=7~fieldid=120", std::nullopt},
      {"an arraykey that does not read", u"type=invoice~key=5~arrayid=7~fieldid=120~arraykey=x", std::nullopt},
      {"an empty histkey", u"type=invoice~key=5~arrayid=7~fieldid=120~histkey=", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentLink parsed;
    // A marker that no link in the table contains, so a refused link that still wrote its key
    // would be noticed.
    parsed.key = 77;
    const bool accepted = ParseDocumentLink(c.link, registry.context(), parsed);
    // Has to stop the test on a mismatch, because an accepted link without an expected value would
    // dereference an empty optional below.
    ASSERT_EQ(accepted, c.expected.has_value());
    if (!accepted) {
      EXPECT_EQ(parsed.key, 77);  // untouched
      EXPECT_EQ(parsed.type, nullptr);
      continue;
    }
    const Expected& e = *c.expected;
    EXPECT_EQ(parsed.type, registry.Type(e.type));
    // The comparison above would also hold if both lookups had failed with null, so the type must
    // be present as well.
    EXPECT_NE(parsed.type, nullptr);
    EXPECT_EQ(parsed.key, e.key);
    EXPECT_EQ(parsed.array_id, e.array_id);
    EXPECT_EQ(parsed.array_key, e.array_key);
    EXPECT_EQ(parsed.field_id, e.field_id);
    EXPECT_EQ(parsed.history_key, e.history_key);
    EXPECT_EQ(parsed.roles, e.roles);
  }
}

}  // namespace
}  // namespace vantorel

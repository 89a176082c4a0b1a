// The mail-profile and OAuth-registration types: their listed fields are
// counted per table and type-checked, both tables must be there, and neither
// type can be the users register.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "builtins/builtin_case.h"

namespace vantorel {
namespace {

using test_support::Array;
using test_support::ArrayOfTable;
using test_support::BuiltInDocument;
using test_support::DocumentTag;
using test_support::Field;
using test_support::FieldTagDetail;
using test_support::FixedDetail;
using test_support::Outcome;
using test_support::RemoveField;
using test_support::TypeSpec;

TypeSpec Mail() { return BuiltInDocument("x_mail_profile"); }
TypeSpec OAuth() { return BuiltInDocument("x_oauth_registr"); }

// The built-in document with the d-type of one field changed.
std::function<TypeSpec()> WithType(TypeSpec (*document)(), std::string array_id, std::string name, std::string d_type) {
  return [document, array_id = std::move(array_id), name = std::move(name), d_type = std::move(d_type)] {
    TypeSpec t = document();
    t.Array(array_id).Field(name).attributes.Set("d-type", d_type);
    return t;
  };
}

TEST(BuiltInTypes, CountTheListedFieldsPerTable) {
  test_support::RunBuiltInCases({
      {"mail profiles with 29 listed fields",
       [] {
         TypeSpec t = Mail();
         RemoveField(t.Array("1"), "imap_grnl");
         return t;
       },
       Outcome::kError, 1000069, FixedDetail("xmlpr")},
      {"mail profiles with a listed name twice",
       [] {
         TypeSpec t = Mail();
         t.Array("1").fields.push_back(
             Field({{"xds-id", "5999"}, {"name", "hdr_prfnm"}, {"x-source", "/mlpr/again"}, {"d-type", "varc(9)"}}));
         return t;
       },
       Outcome::kError, 1000069, FixedDetail("xmlpr")},
      {"mail profiles with an unlisted field",
       [] {
         TypeSpec t = Mail();
         t.Array("1").fields.push_back(
             Field({{"xds-id", "5999"}, {"name", "hdr_note"}, {"x-source", "/mlpr/note"}, {"d-type", "text"}}));
         return t;
       }},
      {"a listed name in another table of the type is not counted",
       [] {
         TypeSpec t = Mail();
         t.Array("2").fields.push_back(
             Field({{"xds-id", "5999"}, {"name", "hdr_prfnm"}, {"x-source", "/mlpr/f/n"}, {"d-type", "bool"}}));
         return t;
       }},
      {"mail folders with 6 listed fields",
       [] {
         TypeSpec t = Mail();
         RemoveField(t.Array("2"), "rcstsn");
         return t;
       },
       Outcome::kError, 1000069, FixedDetail("xmlpr_fldr_fldr")},
      {"OAuth clients with 10 listed fields",
       [] {
         TypeSpec t = OAuth();
         RemoveField(t.Array("1"), "hdr_user");
         return t;
       },
       Outcome::kError, 1000069, FixedDetail("xoathr")},
      {"OAuth scopes without their value",
       [] {
         TypeSpec t = OAuth();
         t.Array("2").Field("vl_").attributes.Set("name", "vl_text");
         return t;
       },
       Outcome::kError, 1000069, FixedDetail("xoathr_scps_scp")},
      {"the mail tables in an ordinary type are not counted",
       [] {
         TypeSpec t = Mail();
         t.attributes.Set("name", "mail_copy");
         RemoveField(t.Array("1"), "imap_grnl");
         return t;
       }},
  });
}

TEST(BuiltInTypes, CheckTheTypeOfEachListedField) {
  test_support::RunBuiltInCases({
      {"signature of 31 characters", WithType(Mail, "1", "smtp_sgnn", "varc(31)"), Outcome::kError, 1000066,
       FieldTagDetail("1", "smtp_sgnn")},
      {"signature of 32 characters", WithType(Mail, "1", "imap_sgnn", "varc(32)")},
      {"signature as fixed text", WithType(Mail, "1", "imap_sgnn", "char(40)"), Outcome::kError, 1000066,
       FieldTagDetail("1", "imap_sgnn")},
      {"server name as fixed text", WithType(Mail, "1", "smtp_srvr", "char(20)"), Outcome::kError, 1000066,
       FieldTagDetail("1", "smtp_srvr")},
      {"port with decimals", WithType(Mail, "1", "imap_port", "numb(5,2)")},
      {"port as key number", WithType(Mail, "1", "smtp_port", "num-key"), Outcome::kError, 1000066,
       FieldTagDetail("1", "smtp_port")},
      {"mail user as number", WithType(Mail, "1", "hdr_mlusr", "numb(10)"), Outcome::kError, 1000066,
       FieldTagDetail("1", "hdr_mlusr")},
      {"foreign key as number", WithType(Mail, "1", "fdk2", "numb(10)"), Outcome::kError, 1000066,
       FieldTagDetail("1", "fdk2")},
      {"flag as text", WithType(Mail, "1", "sntstt_psscnt", "varc(1)"), Outcome::kError, 1000066,
       FieldTagDetail("1", "sntstt_psscnt")},
      {"folder flag as number", WithType(Mail, "2", "dsct", "numb(1)"), Outcome::kError, 1000066,
       FieldTagDetail("2", "dsct")},
      {"client kind of two characters", WithType(OAuth, "1", "hdr_type", "char(2)"), Outcome::kError, 1000066,
       FieldTagDetail("1", "hdr_type")},
      {"client kind char(1)", WithType(OAuth, "1", "hdr_type", "char(1)")},
      {"client kind varc", WithType(OAuth, "1", "hdr_type", "varc")},
      {"client kind varc(1)", WithType(OAuth, "1", "hdr_type", "varc(1)")},
      {"token size as key number", WithType(OAuth, "1", "hdr_bsz", "num-key")},
      {"token size as flag", WithType(OAuth, "1", "hdr_bsz", "bool"), Outcome::kError, 1000066,
       FieldTagDetail("1", "hdr_bsz")},
      {"service user as number", WithType(OAuth, "1", "hdr_user", "numb(10)"), Outcome::kError, 1000066,
       FieldTagDetail("1", "hdr_user")},
      {"scope value as text", WithType(OAuth, "2", "vl_", "text"), Outcome::kError, 1000066,
       FieldTagDetail("2", "vl_")},
      {"a checked built-in field cannot be meta",
       [] {
         TypeSpec t = Mail();
         t.Array("1").Field("hdr_prfnm").attributes.Set("nullable", "true").Set("meta", "true");
         return t;
       },
       Outcome::kError, 1000165, FieldTagDetail("1", "hdr_prfnm")},
  });
}

TEST(BuiltInTypes, HoldBothTheirTables) {
  test_support::RunBuiltInCases({
      {"mail profiles without folders",
       [] {
         TypeSpec t = Mail();
         t.arrays.pop_back();
         return t;
       },
       Outcome::kError, 1000067, FixedDetail("Mail")},
      {"OAuth registrations without scopes",
       [] {
         TypeSpec t = OAuth();
         t.arrays.pop_back();
         return t;
       },
       Outcome::kError, 1000067, FixedDetail("OAuth")},
      {"OAuth scopes as an attached node",
       [] {
         TypeSpec t = OAuth();
         t.Array("2").attributes.Erase("basic");
         t.Array("2").fields.clear();
         return t;
       },
       Outcome::kError, 1000067, FixedDetail("OAuth")},
  });
}

TEST(BuiltInTypes, CannotBeTheUsersRegister) {
  test_support::RunBuiltInCases({
      {"mail profiles",
       [] {
         TypeSpec t = Mail();
         t.attributes.Set("users-register", "true");
         return t;
       },
       Outcome::kError, 1000065, [](TypeSpec& t) { return DocumentTag(t); }},
      {"OAuth registrations",
       [] {
         TypeSpec t = OAuth();
         t.attributes.Set("users-register", "true");
         return t;
       },
       Outcome::kError, 1000065, [](TypeSpec& t) { return DocumentTag(t); }},
      {"another built-in type",
       [] {
         TypeSpec t = Mail();
         t.attributes.Set("name", "x_mail_copy").Set("users-register", "true");
         return t;
       }},
  });
}

}  // namespace
}  // namespace vantorel

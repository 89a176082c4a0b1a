#pragma once
// A small users register: the users area at the root with the login and the
// password digest, an add-role array and an OAuth-identity array under it, a
// scope array under that, and a plain array one level below the add-role
// array, for the placement rules.
#include <string>

#include "support/definition_text_builder.h"

namespace vantorel::test_support {

inline FieldSpec MappedField(std::string id, std::string name, std::string d_type, std::string mapping) {
  return Field(
      {{"xds-id", id}, {"name", name}, {"x-source", "/users/" + name}, {"d-type", d_type}, {"mapp-to-user", mapping}});
}

inline ArraySpec UsersArray(std::string id, std::string previous, std::string table, std::vector<FieldSpec> fields) {
  ArraySpec array = Array({{"id", id}, {"previous", previous}, {"table", table}, {"basic", "true"}});
  array.fields = {Field({{"name", "psk"}, {"x-source", "/users/" + table + "/item"}, {"d-type", "num-key"}}),
                  Field({{"name", "tak"}, {"d-type", "num-key"}}), Field({{"name", "tdk"}, {"d-type", "num-key"}})};
  for (auto& field : fields) array.fields.push_back(std::move(field));
  return array;
}

inline TypeSpec UsersRegister() {
  return Document(
      {{"name", "users"}, {"short", "usr"}, {"users-register", "true"}},
      {Array({{"id", "1"}, {"distance", "0"}, {"table", "users"}, {"basic", "true"}},
             {Field({{"name", "pdk"}, {"d-type", "num-key"}}), MappedField("6000", "login", "varc(30)", "userid"),
              MappedField("6001", "pwd", "varc(128)", "password")}),
       UsersArray("2", "1", "users_roles", {MappedField("6002", "extra_role", "numb(5)", "add_role")}),
       UsersArray("3", "1", "users_oauth",
                  {MappedField("6003", "profile", "num-key", "oauth_profile"),
                   MappedField("6004", "negative", "bool", "oauth_negative")}),
       UsersArray("4", "3", "users_oauth_scope", {MappedField("6005", "scope", "num-key", "oauth_scope")}),
       UsersArray("5", "2", "users_roles_notes", {})});
}

// Moves the field named `name` from one array of the type to the end of
// another.
inline void MoveField(TypeSpec& type, std::string_view from, std::string_view name, std::string_view to) {
  ArraySpec& source = type.Array(from);
  FieldSpec field = source.Field(name);
  std::erase_if(source.fields, [name](const FieldSpec& f) { return f.attributes.Get("name") == name; });
  type.Array(to).fields.push_back(std::move(field));
}

}  // namespace vantorel::test_support

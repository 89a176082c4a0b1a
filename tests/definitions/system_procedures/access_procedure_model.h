#pragma once
// The built-in tables the web-authentication and OAuth-client procedures
// read, hand-built as the definition reader records them: the action
// registrations (rt_xactrgs with its user and role arrays and the four node
// columns), the web-authentication profiles (rt_xprfl with its six arrays)
// and the OAuth client registrations (rt_xoathr with its scopes). The name
// columns carry widths of their own, so that a text shows which one it took.
#include <string>

#include "definitions/definition_references.h"
#include "definitions/values/data_type.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

inline constexpr uint32_t kActionNameWidth = 80;
inline constexpr uint32_t kProfileNameWidth = 100;
inline constexpr uint32_t kServiceNameWidth = 60;
inline constexpr uint32_t kClientIdWidth = 120;

// Builds the fields of `names` into `array` with ids from `id` on; each
// "name:type" is "k" num-key, "b" bool, "t" datetime, "n" numb, a number a
// varc of that width. The field named `left_out` is not built.
inline void AddAccessFields(ModelBuilder& builder, ArrayDefinition& array, uint32_t& id,
                            std::initializer_list<std::pair<const char16_t*, const char*>> names,
                            std::u16string_view left_out = u"") {
  for (const auto& [name, type] : names) {
    if (std::u16string_view(name) == left_out) continue;
    DataFieldDefinition& field = builder.Field(array, id++, name);
    const std::string kind(type);
    if (kind == "k") {
      field.data_type = data_type::kNumKey;
    } else if (kind == "b") {
      field.data_type = data_type::kBool;
    } else if (kind == "t") {
      field.data_type = data_type::kDateTime;
    } else if (kind == "n") {
      field.data_type = data_type::kNumb;
      field.length = 5;
    } else {
      field.data_type = data_type::kVarc;
      field.length = static_cast<uint32_t>(std::stoul(kind));
    }
    if (std::u16string_view(name) == u"pdk" || std::u16string_view(name) == u"psk") array.key_field = &field;
  }
}

// An array of `parent` keyed by psk, with its owner keys and `fields`.
inline ArrayDefinition& AddAccessArray(ModelBuilder& builder, NodeDefinition& parent, uint32_t node_id,
                                       const char16_t* table, uint32_t& id,
                                       std::initializer_list<std::pair<const char16_t*, const char*>> fields) {
  ArrayDefinition& array = builder.Array(parent, node_id, table);
  AddAccessFields(builder, array, id, {{u"psk", "k"}, {u"tak", "k"}, {u"tdk", "k"}});
  AddAccessFields(builder, array, id, fields);
  return array;
}

// `left_out` names a column of rt_xactrgs the definitions do not hold.
inline void AddAccessTypes(TestContext& test, std::u16string_view left_out = u"") {
  DefinitionReferences& references = test.context().references();
  const std::string action_width = std::to_string(kActionNameWidth);
  const std::string profile_width = std::to_string(kProfileNameWidth);
  const std::string service_width = std::to_string(kServiceNameWidth);
  const std::string client_width = std::to_string(kClientIdWidth);

  ModelBuilder actions(test, u"x_action_registr");
  uint32_t id = 5100;
  ArrayDefinition& registrations = actions.Root(510, u"rt_xactrgs");
  AddAccessFields(actions, registrations, id,
                  {{u"pdk", "k"},
                   {u"head_name", action_width.c_str()},
                   {u"sttn_trnfld", "100"},
                   {u"sttn_vldfrm", "t"},
                   {u"sttn_vldt", "t"},
                   {u"mtch_envsrv", "b"},
                   {u"mtch_prndid", "k"},
                   {u"mtch_rqrpdk", "b"},
                   {u"sttn_unusid", "k"},
                   {u"sttn_unrlid", "n"},
                   {u"xc_auth", "k"},
                   {u"xc_del", "b"},
                   {u"xc_arch", "b"}},
                  left_out);
  references.Field(ReferencedField::kRegistrationName) = registrations.LookupField(u"head_name");
  AddAccessArray(actions, registrations, 511, u"rt_xactrgs_mtch_usrid", id, {{u"mtch_usrid", "k"}});
  AddAccessArray(actions, registrations, 512, u"rt_xactrgs_mtch_rlid", id, {{u"mtch_rlid", "n"}});
  actions.Register();

  ModelBuilder profiles(test, u"x_web_auth_profile");
  ArrayDefinition& profile = profiles.Root(520, u"rt_xprfl");
  AddAccessFields(profiles, profile, id,
                  {{u"pdk", "k"},
                   {u"head_name", profile_width.c_str()},
                   {u"head_type", "1"},
                   {u"head_url", "500"},
                   {u"head_pk", "500"},
                   {u"head_usrid", "100"},
                   {u"head_pssw", "100"},
                   {u"head_dmn", "200"},
                   {u"head_lgtur", "500"},
                   {u"head_lgnsrv", "100"},
                   {u"body_usrid", "100"},
                   {u"body_pssw", "100"},
                   {u"body_pblc", "2000"},
                   {u"body_prvt", "2000"},
                   {u"xc_del", "b"},
                   {u"xc_arch", "b"}});
  references.Field(ReferencedField::kProfileHeadName) = profile.LookupField(u"head_name");
  ArrayDefinition& services =
      AddAccessArray(profiles, profile, 521, u"rt_xprfl_prms_prms", id, {{u"name", service_width.c_str()}});
  references.Field(ReferencedField::kProfileName) = services.LookupField(u"name");
  AddAccessArray(profiles, services, 522, u"rt_xprfl_prms_prms_usrid", id, {{u"usrid", "k"}});
  AddAccessArray(profiles, services, 523, u"rt_xprfl_prms_prms_rlid", id, {{u"rlid", "n"}});
  AddAccessArray(profiles, profile, 524, u"rt_xprfl_mtch_vrfstr", id, {{u"mtch_vrfstr", "200"}});
  AddAccessArray(profiles, profile, 525, u"rt_xprfl_mtch_rlid", id, {{u"mtch_rlid", "n"}});
  AddAccessArray(profiles, profile, 526, u"rt_xprfl_mtch_usrid", id, {{u"mtch_usrid", "k"}});
  profiles.Register();

  ModelBuilder clients(test, u"x_oauth_registr");
  ArrayDefinition& client = clients.Root(530, u"rt_xoathr");
  AddAccessFields(clients, client, id,
                  {{u"pdk", "k"},
                   {u"hdr_clnid", client_width.c_str()},
                   {u"hdr_clnscr", "100"},
                   {u"hdr_rdrur", "500"},
                   {u"hdr_addt", "500"},
                   {u"hdr_type", "1"},
                   {u"hdr_rfrs", "b"},
                   {u"hdr_allscp", "b"},
                   {u"hdr_tstur", "b"},
                   {u"hdr_bsz", "n"},
                   {u"hdr_vldt", "n"},
                   {u"hdr_user", "k"},
                   {u"xc_del", "b"},
                   {u"xc_arch", "b"}});
  references.Field(ReferencedField::kOAuthClientId) = client.LookupField(u"hdr_clnid");
  references.Array(ReferencedArray::kOAuthRegistrationRoot) = &client;
  ArrayDefinition& scopes = AddAccessArray(clients, client, 531, u"rt_xoathr_scps_scp", id, {{u"vl_", "100"}});
  references.Field(ReferencedField::kOAuthValue) = scopes.LookupField(u"vl_");
  clients.Register();
}

// The users' OAuth identities under the users area `area`: rt_users_oauth
// (oauth_profile, oauth_negative) and its child rt_users_oauth_scopes
// (oauth_scope), recorded as the five bindings.
inline void AddOAuthIdentities(ModelBuilder& users, ArrayDefinition& area, TestContext& test) {
  uint32_t id = 140;
  ArrayDefinition& identities =
      AddAccessArray(users, area, 4, u"rt_users_oauth", id, {{u"oauthprofile", "k"}, {u"oauthnegative", "b"}});
  ArrayDefinition& scopes = AddAccessArray(users, identities, 5, u"rt_users_oauth_scopes", id, {{u"oauthscope", "k"}});
  DefinitionReferences& references = test.context().references();
  references.Array(ReferencedArray::kOAuthIdentityArea) = &identities;
  references.Array(ReferencedArray::kOAuthScopeArea) = &scopes;
  references.Field(ReferencedField::kOAuthProfile) = identities.LookupField(u"oauthprofile");
  references.Field(ReferencedField::kOAuthNegative) = identities.LookupField(u"oauthnegative");
  references.Field(ReferencedField::kOAuthScope) = scopes.LookupField(u"oauthscope");
}

}  // namespace vantorel::test_support

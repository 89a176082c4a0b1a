/*
 * Keeps the constant table that ties an attribute name to its reference slot, its type rule and
 * the array it belongs in. FindUserMapping turns a name into a row of that table, and
 * AreaReference turns the row's area into the reference under which the array is recorded. The
 * table is built at compile time and is not modified, so the span and the pointers handed out stay
 * valid for the whole run and can be shared between threads.
 */
#include "definitions/builtins/user_mappings.h"

#include <array>

namespace vantorel {
namespace {

using Rule = FieldTypeRule;
using Area = UserMappingArea;
using enum ReferencedField;

// Shorthand for the rows of the users area; rows of another area are written out in full with
// their area. The row stores a view of the name, not a copy, so the argument must be a string that
// outlives the table, such as a literal.
constexpr UserFieldMapping Users(std::string_view name, ReferencedField slot, Rule rule) {
  return UserFieldMapping{name, slot, rule, Area::kUsers};
}

// The password digest's length rule depends on the instance's digest and is
// applied apart from the type rule.
constexpr std::array kMappings{
    Users("userid", kUserId, Rule::kCharOrVarc),
    Users("role", kRole, Rule::kWholeNumb),
    Users("displayname", kDisplayName, Rule::kCharOrVarc),
    Users("email", kEmail, Rule::kCharOrVarc),
    Users("password", kPassword, Rule::kCharOrVarc),
    Users("p_admin", kPAdmin, Rule::kBool),
    Users("p_power", kPPower, Rule::kBool),
    Users("p_db", kPDb, Rule::kBool),
    Users("p_stat", kPStat, Rule::kBool),
    Users("p_guest", kPGuest, Rule::kBool),
    Users("p_import", kPImport, Rule::kBool),
    Users("p_export", kPExport, Rule::kBool),
    Users("p_unlock", kPUnlock, Rule::kBool),
    Users("p_live", kPLive, Rule::kBool),
    Users("p_manage", kPManage, Rule::kBool),
    Users("p_efiles", kPEfiles, Rule::kBool),
    Users("p_pubsaves", kPPubsaves, Rule::kBool),
    Users("p_fimport", kPFimport, Rule::kBool),
    Users("p_dorequest", kPDorequest, Rule::kBool),
    Users("p_doaction", kPDoaction, Rule::kBool),
    Users("p_repeat", kPRepeat, Rule::kBool),
    Users("p_publoads", kPPubloads, Rule::kBool),
    Users("p_impersonate", kPImpersonate, Rule::kBool),
    Users("folder", kFolder, Rule::kCharVarcOrText),
    Users("team", kTeam, Rule::kCharVarcOrText),
    Users("function", kFunction, Rule::kCharVarcOrText),
    Users("firstname", kFirstName, Rule::kCharVarcOrText),
    Users("lastname", kLastName, Rule::kCharVarcOrText),
    Users("title", kTitle, Rule::kCharVarcOrText),
    Users("degree", kDegree, Rule::kCharVarcOrText),
    Users("intstr", kIntStr, Rule::kCharVarcOrText),
    Users("assistant", kAssistant, Rule::kCharVarcOrText),
    Users("phone", kPhone, Rule::kCharVarcOrText),
    Users("mobile", kMobile, Rule::kCharVarcOrText),
    Users("address", kAddress, Rule::kCharVarcOrText),
    Users("notes", kNotes, Rule::kCharVarcOrText),
    Users("division", kDivision, Rule::kWholeNumbOrNumKey),
    Users("intid", kIntId, Rule::kWholeNumbOrNumKey),
    Users("sms_auth", kSmsAuth, Rule::kCharOrVarcOfOne),
    Users("lang", kLang, Rule::kCharOrVarcOfTwoOrMore),
    Users("impersonate", kImpersonate, Rule::kCharOrVarc),
    Users("mail_profile", kMailProfile, Rule::kNumKey),
    UserFieldMapping{"add_role", kAddRole, Rule::kWholeNumb, Area::kAddRole},
    UserFieldMapping{"oauth_profile", kOAuthProfile, Rule::kNumKey, Area::kOAuthIdentity},
    UserFieldMapping{"oauth_negative", kOAuthNegative, Rule::kBool, Area::kOAuthIdentity},
    UserFieldMapping{"oauth_scope", kOAuthScope, Rule::kNumKey, Area::kOAuthScope},
};

}  // namespace

// The rows come in table order, those of the users area first.
std::span<const UserFieldMapping> UserMappings() { return kMappings; }

// The comparison is exact and case-sensitive: "email" finds its row, while "Email" and an empty
// name give null. No name occurs twice in the table, so the first match is the sole one.
const UserFieldMapping* FindUserMapping(std::string_view name) {
  // Iterates by reference because the address of the element is returned; a copy in the loop
  // variable would leave the caller with a dangling pointer.
  for (const UserFieldMapping& mapping : kMappings) {
    if (mapping.name == name) return &mapping;
  }
  return nullptr;
}

// A one-to-one translation: a new area needs a case here as well, or it would share the reference
// of the users area through the final return.
ReferencedArray AreaReference(UserMappingArea area) {
  switch (area) {
    case Area::kUsers:
      return ReferencedArray::kUsersArea;
    case Area::kAddRole:
      return ReferencedArray::kAddRoleArea;
    case Area::kOAuthIdentity:
      return ReferencedArray::kOAuthIdentityArea;
    case Area::kOAuthScope:
      return ReferencedArray::kOAuthScopeArea;
  }
  return ReferencedArray::kUsersArea;
}

}  // namespace vantorel

#pragma once
// The arrays and fields of the definitions that other subsystems reach by
// role rather than by name: the users area with one field per user mapping,
// the add-role, OAuth-identity and OAuth-scope areas, the roots of the
// built-in mail-profile and OAuth-registration types, and the fields of the
// OAuth server, the registrations and the web-authentication profiles. The
// definition reader records them; each is borrowed from the definition tree.
#include <array>
#include <cstddef>
#include <cstdint>

namespace vantorel {

class ArrayDefinition;
class DocumentType;
class FieldDefinition;

enum class ReferencedArray : uint8_t {
  kUsersArea,  // holds the user-authentication fields
  kAddRoleArea,
  kOAuthIdentityArea,  // child of the users area
  kOAuthScopeArea,     // child of the OAuth-identity area
  kMailProfileRoot,
  kOAuthRegistrationRoot,
  kCount
};

// The user mappings (mapp-to-user) in their fixed order, then the fields of
// the areas above, the OAuth server's, the registrations' and the profiles'.
enum class ReferencedField : uint8_t {
  kUserId,
  kRole,
  kDisplayName,
  kEmail,
  kPassword,
  kPAdmin,
  kPPower,
  kPDb,
  kPStat,
  kPGuest,
  kPImport,
  kPExport,
  kPUnlock,
  kPLive,
  kPManage,
  kPEfiles,
  kPPubsaves,
  kPFimport,
  kPDorequest,
  kPDoaction,
  kPRepeat,
  kPPubloads,
  kPImpersonate,
  kFolder,
  kTeam,
  kFunction,
  kDivision,
  kIntId,
  kFirstName,
  kLastName,
  kTitle,
  kDegree,
  kIntStr,
  kAssistant,
  kPhone,
  kMobile,
  kAddress,
  kNotes,
  kSmsAuth,
  kLang,
  kImpersonate,
  kAddRole,
  kOAuthProfile,
  kOAuthNegative,
  kOAuthScope,
  kMailProfile,
  kOAuthClientId,              // hdr_clnid
  kOAuthClientSecret,          // hdr_clnscr
  kOAuthRedirectUri,           // hdr_rdrur
  kOAuthAdditional,            // hdr_addt
  kOAuthValue,                 // vl_
  kRegistrationName,           // head_name of xactrgs
  kRegistrationTransferField,  // sttn_trnfld
  kProfileHeadName,            // head_name of the profile arrays
  kProfileName,                // name
  kProfileHeadUrl,             // head_url
  kProfileHeadPk,              // head_pk
  kProfileHeadUserId,          // head_usrid
  kProfileHeadPassword,        // head_pssw
  kProfileBodyUserId,          // body_usrid
  kProfileBodyPassword,        // body_pssw
  kProfileMatchVerifyString,   // mtch_vrfstr
  kProfileHeadDomain,          // head_dmn
  kProfileHeadLogoutUrl,       // head_lgtur
  kProfileHeadLoginService,    // head_lgnsrv
  kProfileBodyPublic,          // body_pblc
  kProfileBodyPrivate,         // body_prvt
  kCount
};

inline constexpr std::size_t kUserMappingCount = static_cast<std::size_t>(ReferencedField::kImpersonate) + 1;

class DefinitionReferences {
 public:
  ArrayDefinition*& Array(ReferencedArray slot) { return arrays_[static_cast<std::size_t>(slot)]; }
  ArrayDefinition* Array(ReferencedArray slot) const { return arrays_[static_cast<std::size_t>(slot)]; }
  FieldDefinition*& Field(ReferencedField slot) { return fields_[static_cast<std::size_t>(slot)]; }
  FieldDefinition* Field(ReferencedField slot) const { return fields_[static_cast<std::size_t>(slot)]; }

  // Empties every reference into `type`.
  void DropReferencesInto(const DocumentType& type);

 private:
  std::array<ArrayDefinition*, static_cast<std::size_t>(ReferencedArray::kCount)> arrays_{};
  std::array<FieldDefinition*, static_cast<std::size_t>(ReferencedField::kCount)> fields_{};
};

}  // namespace vantorel

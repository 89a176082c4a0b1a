#pragma once
// What a field means to the application of a save request's change XML,
// beyond the flags the field carries itself: the cross-type document links,
// the messenger options, the file-row columns of the add-on array and of the
// home-folder tables, the type field of virtual directories and the profile
// settings of the mail-profile type.
#include <cstdint>

namespace vantorel {

class FieldDefinition;

// The part a column plays in a row that describes a stored file.
enum class FileRowRole : std::uint8_t { kNone, kType, kSize, kReference };

// A link key (fdk or fsk with digits) whose node shows another document
// type's documents through an attached node keyed by it.
bool IsCrossTypeLink(const FieldDefinition& field);
bool IsMessengerField(const FieldDefinition& field);
// typ, size and ref of the type's add-on array; bkmprp_type, bkmprp_size and
// bkmprp_rfrn of the roots of rt_xishd and rt_xiusr.
FileRowRole FileRowRoleOf(const FieldDefinition& field);
// gnrl_itmtp of the root of rt_xishd, whose value "v" marks a virtual
// directory.
bool IsVirtualDirectoryKind(const FieldDefinition& field);
// A column of the mail-profile type that the synchronisation workers read.
bool IsProfileSetting(const FieldDefinition& field);

}  // namespace vantorel

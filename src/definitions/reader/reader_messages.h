#pragma once
// The numbered messages of the definition reader. Errors set the context's
// definition-error bit and make the call fail; warnings are only logged.
#include <cstdint>

namespace vantorel {

inline constexpr uint32_t kMsgArrayIsOwnParent = 1000020;        // detail: that array to the end of the document
inline constexpr uint32_t kMsgTypeWithoutRoot = 1000021;         // detail: the type name
inline constexpr uint32_t kMsgDocumentWithoutName = 1000022;     // detail: the start tag
inline constexpr uint32_t kMsgDocumentWithoutShort = 1000023;    // detail: the start tag
inline constexpr uint32_t kMsgUnknownDocument = 1000024;         // detail: the start tag
inline constexpr uint32_t kMsgDuplicateTypeName = 1000025;       // detail: the type name
inline constexpr uint32_t kMsgInvalidArrayId = 1000026;          // detail: the array tag
inline constexpr uint32_t kMsgDuplicateArrayId = 1000027;        // detail: the array tag
inline constexpr uint32_t kMsgDuplicateFieldInArray = 1000029;   // detail: the field tag
inline constexpr uint32_t kMsgInvalidFieldId = 1000030;          // detail: the field name
inline constexpr uint32_t kMsgFieldWithoutName = 1000031;        // detail: the field tag
inline constexpr uint32_t kMsgFieldWithoutXSource = 1000033;     // detail: the field tag
inline constexpr uint32_t kMsgUnknownDataType = 1000034;         // detail: the field tag
inline constexpr uint32_t kMsgIdentityNotNumeric = 1000037;      // detail: the field tag
inline constexpr uint32_t kMsgSystemColumnTypeForced = 1000038;  // warning; detail: type->table->field(id)
inline constexpr uint32_t kMsgDateColumnNotDate = 1000039;       // detail: the field tag
inline constexpr uint32_t kMsgTimeColumnNotTime = 1000040;       // also join-size not numeric; detail: the field tag
inline constexpr uint32_t kMsgUnreadableDefinition = 1000043;    // no detail, or the tag of an over-long value
inline constexpr uint32_t kMsgTableMissing = 1000044;            // detail: the array tag
inline constexpr uint32_t kMsgUnknownRoleField = 1000045;        // detail: the field tag
inline constexpr uint32_t kMsgUnknownRoleArray = 1000046;        // detail: the array tag
inline constexpr uint32_t kMsgInvalidItbNumber = 1000086;        // detail: the field name
inline constexpr uint32_t kMsgInitialBindingConflict = 1000119;  // detail: the array id
inline constexpr uint32_t kMsgUnknownEraseMode = 1000153;        // detail: the field tag
inline constexpr uint32_t kMsgFieldCannotBeMeta = 1000165;       // detail: the field tag
inline constexpr uint32_t kMsgPlainArrayUnderMeta = 1000173;     // detail: the array tag
inline constexpr uint32_t kMsgProcedureOnMetaArray = 1000175;    // warning; detail: the table stem
// An array element that the tree walk never reaches (no distance="0" and no
// previous= naming an array that was read) is skipped; warning, detail: the
// array tag.
inline constexpr uint32_t kMsgUnreachedArray = 1000902;

}  // namespace vantorel

#pragma once
// Message ids of the certificate configurations.
#include <cstdint>

namespace vantorel {

inline constexpr uint32_t kMsgCertificateNotWritten = 1011002;      // file name
inline constexpr uint32_t kMsgSelfSignedFailed = 1011003;           // common name, if known
inline constexpr uint32_t kMsgSelfSignedWritten = 1011005;          // chain file
inline constexpr uint32_t kMsgCertificateDue = 1011006;             // status line
inline constexpr uint32_t kMsgCertificatesNotMade = 1011007;        // none
inline constexpr uint32_t kMsgCertificateNameNotCovered = 1011008;  // the name
inline constexpr uint32_t kMsgCertificateKeyDiffers = 1011010;      // "%s Type:(..)" or "%s Par:(..)"
inline constexpr uint32_t kMsgCertificateRefused = 1011012;         // chain file
inline constexpr uint32_t kMsgCertificateLoaded = 1011013;          // status line
inline constexpr uint32_t kMsgCertificateWishesConflict = 1011014;  // cipher list or the differing wish
inline constexpr uint32_t kMsgCertificateFileShared = 1011015;      // the shared file name
inline constexpr uint32_t kMsgSecondCommonName = 1011017;           // chain file
inline constexpr uint32_t kMsgCertificateFileMissing = 1011018;     // chain file

}  // namespace vantorel

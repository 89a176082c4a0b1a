#pragma once
// One mail profile as the profile procedure reads it, and one of its folder
// rows; a NULL column gives the default shown.
#include <cstdint>
#include <string>

namespace vantorel {

struct MailProfileRow {
  std::int64_t pdk = 0;
  std::u16string hdr_prfnm;
  std::u16string smtp_srvr;
  std::uint16_t smtp_port = 0;
  std::u16string smtp_sgnn;
  std::u16string smtp_usrid;
  std::u16string smtp_pssw;
  std::int64_t fdk1 = 0;
  std::string smtp_scp;
  std::u16string hdr_sndnm;
  std::u16string hdr_frmadd;
  std::u16string imap_srvr;
  std::uint16_t imap_port = 0;
  std::u16string imap_sgnn;
  std::u16string imap_usrid;
  std::u16string imap_pssw;
  std::int64_t fdk2 = 0;
  std::string imap_scp;
  std::int64_t hdr_mlusr = 0;
  std::u16string mthd_new;
  std::u16string mthd_chng;
  std::u16string mthd_dlt;
  bool fldr_ngtlst = false;
  std::uint8_t imap_mxnmoflg = 0;
  std::uint8_t imap_mlinpr = 0;
  bool sntstt_psscnt = false;
  bool sntstt_pssfll = false;
  bool sntstt_pssatt = false;
  bool sntstt_avdfl = false;
  std::uint16_t imap_grnl = 100;
  bool imap_avdund = false;
};

// A folder row of a profile; `flags` holds dsct, prfr, rcprf, stsn and rcstsn
// as bits 0 to 4 (kFolderRowSubfolders ...).
struct FolderRow {
  std::int64_t tdk = 0;
  std::u16string fldr;
  std::u16string mpptp;
  std::uint8_t flags = 0;
};

}  // namespace vantorel

#pragma once
// The mail profiles of an instance as "{call prgetprofiles}" answers them:
// the count and the live profiles ordered by key, then the count and their
// folder rows ordered by profile key. Both blocks are fetched column-wise,
// one round of the driver for all profiles and one for all folder rows;
// text columns are as wide as the loaded definitions make the fields of the
// same name in rt_xmlpr and rt_xmlpr_fldr_fldr.
//
// The passwords go only into the rows the accounts are built from; the
// fetch buffers and the rows' passwords are wiped before their memory goes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "foundation/log/general_log.h"
#include "mail/smtp/mail_profile_row.h"

namespace vantorel {

class Database;
class DefinitionContext;

// Fewer profile (folder) rows came than the count announced (argument: the
// number fetched), or a row of them failed (argument: its index).
inline constexpr std::uint32_t kMsgProfileRowsIncomplete = 1021202;
inline constexpr std::uint32_t kMsgFolderRowsIncomplete = 1021203;

class MailProfileSet {
 public:
  MailProfileSet() = default;
  MailProfileSet(const MailProfileSet&) = delete;
  MailProfileSet& operator=(const MailProfileSet&) = delete;
  // Wipes the passwords.
  ~MailProfileSet() { Clear(); }

  // Wipes the passwords and forgets every row.
  void Clear();
  std::size_t size() const { return profiles_.size(); }
  const MailProfileRow& profile(std::size_t index) const { return profiles_[index]; }
  // The folder rows whose tdk is the profile's pdk; none for a profile
  // without rows.
  std::span<const FolderRow> FoldersOf(std::size_t index) const;

 private:
  friend bool ReadMailProfiles(Database& database, NSquemot::GeneralLog* log, const DefinitionContext& definitions,
                               MailProfileSet& set);

  std::vector<MailProfileRow> profiles_;
  std::vector<FolderRow> folders_;
  // Per profile, the first of its folder rows and their count.
  std::vector<std::pair<std::size_t, std::size_t>> folder_ranges_;
};

// Reads every live profile and its folder rows into `set` (emptied first).
// False when the call or a fetch failed (reported), a count was not met
// (1021202, 1021203), or the definitions lack a table or text field whose
// width the read needs; the set is then empty and the statement reset.
[[nodiscard]] bool ReadMailProfiles(Database& database, NSquemot::GeneralLog* log, const DefinitionContext& definitions,
                                    MailProfileSet& set);

}  // namespace vantorel

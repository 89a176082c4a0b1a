#pragma once
// The user-details element: one user's identity, contact and organisation
// fields, the live state and, for the viewers allowed to see them, the
// rights, role, last logon, mail profile, impersonation list and additional
// roles. The get-user action writes it for one user (with the impersonating
// user nested inside), the live-users list once per cached user.
//
// The element is measured first and written into one block of exactly that
// size, so no value is ever cut; every text goes through the reply escaping.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace NSquemot {
class Buffer;
}

namespace vantorel {

class UserEntry;
class UserWebServer;

// The texts of the element in the order it writes them.
enum class DetailsText : uint8_t {
  kLoginName,
  kDisplayName,
  kEmail,
  kFolder,
  kTeam,
  kFunction,
  kFirstName,
  kLastName,
  kTitleBefore,
  kTitleAfter,
  kInternalText,
  kAssistant,
  kPhone,
  kMobile,
  kAddress,
  kNotes,
  kLanguage,
};
inline constexpr std::size_t kDetailsTextCount = 17;

// Who reads the details. The rights block shows to a viewer with the admin
// or manage right, to the user itself, and on the impersonating user's own
// element.
struct UserDetailsViewer {
  int64_t key = -1;  // -1: nobody bound
  bool privileged = false;

  static UserDetailsViewer Of(const UserEntry* viewer);
};

enum class UserDetailsKind : uint8_t {
  kCached,    // valid="true", with the live state
  kStored,    // known only to the database: valid="false"
  kBadKey,    // "Nerozpoznane id"
  kNotFound,  // "Nenalezen"
};

// The values of one element; texts are views into the user entry or into
// the caller's row.
struct UserDetailsValues {
  UserDetailsKind kind = UserDetailsKind::kNotFound;
  int64_t key = -1;
  std::array<std::u16string_view, kDetailsTextCount> texts{};
  int64_t division = 1;
  int64_t internal_id = 0;
  // A cached user: its entry, whether it is live now (asked only when it
  // holds the live right) and whether the rights block shows.
  const UserEntry* entry = nullptr;
  bool online = false;
  bool rights_shown = false;
};

// The values of a cached user, its live state asked of `web` (none: not
// live).
UserDetailsValues CachedUserDetails(const UserEntry& user, const UserDetailsViewer& viewer, UserWebServer* web,
                                    bool impersonating);

// Appends the element of `user`, with the current role when given, and the
// element of `nested` inside it when given.
void AppendUserDetails(NSquemot::Buffer& reply, const UserDetailsValues& user, std::optional<uint16_t> current_role,
                       const UserDetailsValues* nested);

// The element of a cached user as `viewer` sees it, without a current role:
// what the live-users list writes for each user.
void AppendCachedUserDetails(NSquemot::Buffer& reply, const UserEntry& user, const UserDetailsViewer& viewer,
                             UserWebServer* web);
// The same at the end of `reply`, which grows by the element's size: the
// list writes every user into one text without a block of its own.
void AppendCachedUserDetails(std::string& reply, const UserEntry& user, const UserDetailsViewer& viewer,
                             UserWebServer* web);

}  // namespace vantorel

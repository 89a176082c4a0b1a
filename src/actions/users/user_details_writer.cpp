/*
 * Writes user-details elements in two passes over the same emitting templates: a measuring sink
 * adds up the size, then a writing sink fills a block of exactly that size. Values come from a
 * cached entry through CachedUserDetails, or ready-made from the caller for a stored user. Each
 * attribute literal starts with the quote that closes the value before it, so an element stays
 * open until its end is written. Entry data is read again in the second pass, so the entry must
 * not change between the two.
 */
#include "actions/users/user_details_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>

#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"
#include "users/user_entry.h"
#include "users/user_seams.h"

namespace vantorel {
namespace {

// Where each text of the element comes from in a user entry.
constexpr std::array<UserText, kDetailsTextCount> kEntryTexts = {
    UserText::kLoginName,      UserText::kDisplayName, UserText::kEmail,    UserText::kFolder, UserText::kTeam,
    UserText::kFunction,       UserText::kFirstName,   UserText::kLastName, UserText::kTitle,  UserText::kDegree,
    UserText::kInternalString, UserText::kAssistant,   UserText::kPhone,    UserText::kMobile, UserText::kAddress,
    UserText::kNotes,          UserText::kLanguage,
};

// The attribute in front of each text; each closes the value before it.
constexpr std::array<std::string_view, kDetailsTextCount> kTextAttributes = {
    "\" userid=\"",     "\" name=\"",      "\" email=\"",        "\" folder=\"",      "\" team=\"",   "\" function=\"",
    "\" first-name=\"", "\" last-name=\"", "\" title-before=\"", "\" title-after=\"", "\" intstr=\"", "\" assistant=\"",
    "\" phone=\"",      "\" mobile=\"",    "\" address=\"",      "\" notes=\"",       "\" lang=\"",
};
// Division and internal id go between `function`, index 5, and `first-name`, index 6.
constexpr std::size_t kTextsBeforeNumbers = 6;

// The rights block: attribute and right number, in the order written.
struct ShownRight {
  std::string_view attribute;
  std::size_t right;
};
// The count must match the entries: a missing one would compile as an empty attribute and spoil
// the element.
constexpr std::array<ShownRight, 17> kShownRights = {{
    {"\" r_admin=\"", kRightAdmin},
    {"\" r_power=\"", 1},
    {"\" r_db=\"", kRightDb},
    {"\" r_efiles=\"", kRightFiles},
    {"\" r_export=\"", kRightExport},
    {"\" r_guest=\"", 4},
    {"\" r_import=\"", kRightImport},
    {"\" r_manage=\"", kRightManage},
    {"\" r_stat=\"", 3},
    {"\" r_unlock=\"", 7},
    {"\" r_pubsaves=\"", kRightPublicSaves},
    {"\" r_publoads=\"", kRightPublicLoads},
    {"\" r_fimport=\"", kRightForcedImport},
    {"\" r_dorequest=\"", kRightRequests},
    {"\" r_doaction=\"", kRightActions},
    {"\" r_repeat=\"", kRightRepeat},
    {"\" r_impersonate=\"", kRightImpersonate},
}};

// What a cached element shows beyond its values, prepared once for the
// measuring and the writing pass.
struct CachedExtras {
  // The format gives 19 characters, as in "2024-03-05 08:09:10", so the room is ample.
  char last_logon[48] = {};
  // Stays 0 without a logon time, which leaves the `lastlogon` attribute present but empty.
  std::size_t last_logon_length = 0;
  std::vector<uint16_t> additional_roles;  // ascending
};

CachedExtras ExtrasOf(const UserDetailsValues& user) {
  CachedExtras extras;
  // The extras are read only in the rights block, so other users get none; `entry` is set here
  // only for cached users.
  if (user.kind != UserDetailsKind::kCached || !user.rights_shown) return extras;
  const UserEntry& entry = *user.entry;
  if (entry.last_logon != 0) {
    const auto seconds = static_cast<std::time_t>(entry.last_logon);
    std::tm local{};
    if (localtime_r(&seconds, &local) != nullptr) {
      extras.last_logon_length =
          std::strftime(extras.last_logon, sizeof extras.last_logon, "%Y-%m-%d %H:%M:%S", &local);
    }
  }
  if (!entry.additional_roles.empty()) {
    // Sorted in a copy, so the entry stays untouched and the list is written in a fixed order.
    extras.additional_roles.assign(entry.additional_roles.begin(), entry.additional_roles.end());
    std::sort(extras.additional_roles.begin(), extras.additional_roles.end());
  }
  return extras;
}

// Counts the bytes the writing pass writes.
struct MeasuringSink {
  // Each method must count exactly what its namesake in WritingSink writes; a difference would
  // overrun the block or leave part of it unwritten.
  void Literal(std::string_view text) { size += text.size(); }
  void Text(std::u16string_view text) { size += EscapedSize(text); }
  void Number(int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters.
    char digits[24];
    size += static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  }
  std::size_t size = 0;
};

// Writes into the block the measuring pass sized.
struct WritingSink {
  void Literal(std::string_view text) { at = std::copy(text.begin(), text.end(), at); }
  void Text(std::u16string_view text) { at = WriteEscaped(at, text); }
  // std::to_chars adds no terminator, so the next write continues directly at the returned
  // position.
  void Number(int64_t value) { at = std::to_chars(at, end, value).ptr; }
  // `at` moves forward with each write, while `end` bounds the numbers. WriteMeasured initialises
  // the two by position, so their order matters.
  char* at;
  char* end;
};

// Continues an element whose last value is still open and again leaves its own last value open,
// whichever of its exits is taken.
template <typename Sink>
void EmitCachedState(Sink& out, const UserDetailsValues& user, const CachedExtras& extras) {
  const UserEntry& entry = *user.entry;
  out.Literal("\" valid=\"true\" live=\"");
  if (entry.HasRight(kRightLive)) {
    // One literal covers two attributes: a user with kRightLive who is offline gets live="true"
    // online="false". Without the right, `online` is left out.
    out.Literal(user.online ? "true\" online=\"true" : "true\" online=\"false");
  } else {
    out.Literal("false");
  }
  // Viewers not entitled to the rights get nothing further, and the `live` value is the one the
  // caller closes.
  if (!user.rights_shown) return;
  for (const ShownRight& shown : kShownRights) {
    out.Literal(shown.attribute);
    out.Literal(entry.HasRight(shown.right) ? "true" : "false");
  }
  out.Literal("\" role=\"");
  out.Number(entry.role());
  const char16_t sms = entry.sms_auth();
  // Any setting other than Y or P is shown as N.
  out.Literal(sms == u'Y' ? "\" sms=\"Y" : sms == u'P' ? "\" sms=\"P" : "\" sms=\"N");
  out.Literal("\" lastlogon=\"");
  out.Literal(std::string_view(extras.last_logon, extras.last_logon_length));
  out.Literal("\" mailprofile=\"");
  // Without a mail profile the attribute remains, with an empty value.
  if (entry.mail_profile() != kNoMailProfile) out.Number(entry.mail_profile());
  out.Literal("\" impersonate=\"");
  out.Text(entry.Text(UserText::kImpersonationList));
  // Unlike the mail profile, this attribute is dropped altogether when there are no roles. Roles 7
  // and 3 appear as "3,7".
  if (!extras.additional_roles.empty()) {
    out.Literal("\" add-roles=\"");
    for (std::size_t i = 0; i < extras.additional_roles.size(); ++i) {
      if (i > 0) out.Literal(",");
      out.Number(extras.additional_roles[i]);
    }
  }
}

// One element without its end: the error forms whole, the others up to the
// value of their last attribute. Answers whether the element is open.
template <typename Sink>
bool EmitOpenElement(Sink& out, const UserDetailsValues& user, std::optional<uint16_t> current_role,
                     const CachedExtras& extras) {
  // These forms end with their own "/>", and false tells the caller to add no ending.
  if (user.kind == UserDetailsKind::kBadKey || user.kind == UserDetailsKind::kNotFound) {
    out.Literal("<user-details type=\"error\" id=\"");
    out.Number(user.key);
    out.Literal(user.kind == UserDetailsKind::kBadKey ? "\" detail=\"Nerozpoznane id\"/>"
                                                      : "\" detail=\"Nenalezen\"/>");
    return false;
  }
  out.Literal("<user-details type=\"ok\" id=\"");
  out.Number(user.key);
  for (std::size_t i = 0; i < kDetailsTextCount; ++i) {
    // Reached before the text at index 6 is written, which puts both numbers ahead of the first
    // name.
    if (i == kTextsBeforeNumbers) {
      out.Literal("\" division=\"");
      out.Number(user.division);
      out.Literal("\" intid=\"");
      out.Number(user.internal_id);
    }
    out.Literal(kTextAttributes[i]);
    out.Text(user.texts[i]);
  }
  if (current_role) {
    out.Literal("\" current-role=\"");
    out.Number(*current_role);
  }
  // A user read from the database has no cache entry, so neither live state nor rights can follow.
  if (user.kind == UserDetailsKind::kStored) {
    out.Literal("\" valid=\"false");
  } else {
    EmitCachedState(out, user, extras);
  }
  return true;
}

template <typename Sink>
void EmitUserDetails(Sink& out, const UserDetailsValues& user, std::optional<uint16_t> current_role,
                     const CachedExtras& extras, const UserDetailsValues* nested, const CachedExtras& nested_extras) {
  // An outer error form is already complete, so a nested user is ignored here.
  if (!EmitOpenElement(out, user, current_role, extras)) return;
  if (nested == nullptr) {
    out.Literal("\"/>");
    return;
  }
  out.Literal("\">");
  // The nested element gets no current role and nothing inside it. If it is an error form it is
  // closed already, and only the outer end tag is still due.
  if (EmitOpenElement(out, *nested, std::nullopt, nested_extras)) out.Literal("\"/>");
  out.Literal("</user-details>");
}

// Measures the element, then writes it into the `size` bytes that
// `room(size)` hands out.
template <typename Room>
void WriteMeasured(const UserDetailsValues& user, std::optional<uint16_t> current_role, const UserDetailsValues* nested,
                   Room room) {
  // Prepared once and shared by both passes, so the date and the role list have the same length in
  // each.
  const CachedExtras extras = ExtrasOf(user);
  const CachedExtras nested_extras = nested != nullptr ? ExtrasOf(*nested) : CachedExtras();
  MeasuringSink measure;
  EmitUserDetails(measure, user, current_role, extras, nested, nested_extras);
  // `room` is called once, between the passes, and must return space for the full measured size.
  char* at = room(measure.size);
  WritingSink write{at, at + measure.size};
  EmitUserDetails(write, user, current_role, extras, nested, nested_extras);
}

}  // namespace

UserDetailsViewer UserDetailsViewer::Of(const UserEntry* viewer) {
  if (viewer == nullptr) return {};
  // Either right is enough to see the rights of other users.
  return {viewer->key(), viewer->HasRight(kRightAdmin) || viewer->HasRight(kRightManage)};
}

// The result keeps a pointer to `user`, so the entry must stay in place until the element has been
// written.
UserDetailsValues CachedUserDetails(const UserEntry& user, const UserDetailsViewer& viewer, UserWebServer* web,
                                    bool impersonating) {
  UserDetailsValues values;
  values.kind = UserDetailsKind::kCached;
  values.key = user.key();
  for (std::size_t i = 0; i < kDetailsTextCount; ++i) values.texts[i] = user.Text(kEntryTexts[i]);
  values.division = user.division();
  values.internal_id = user.internal_id();
  values.entry = &user;
  // The web server is asked only about users with kRightLive, and the answer is stored so that
  // both passes agree on its length.
  values.online = user.HasRight(kRightLive) && web != nullptr && web->IsUserLive(user.key());
  // Viewer 7 without privileges sees the rights of user 7 but not of user 9, unless user 9 is
  // resolved as the impersonator.
  values.rights_shown = viewer.privileged || viewer.key == user.key() || impersonating;
  return values;
}

// Builds the element in a block of its own and hands that block over to the reply.
void AppendUserDetails(NSquemot::Buffer& reply, const UserDetailsValues& user, std::optional<uint16_t> current_role,
                       const UserDetailsValues* nested) {
  std::unique_ptr<char[]> block;
  std::size_t size = 0;
  WriteMeasured(user, current_role, nested, [&](std::size_t measured) {
    size = measured;
    block.reset(new char[measured]);
    return block.get();
  });
  // Taken before the move, because `block` is empty once its ownership has passed on.
  char* end = block.get() + size;
  reply.AppendOwned(std::move(block), static_cast<int64_t>(size), end);
}

void AppendCachedUserDetails(NSquemot::Buffer& reply, const UserEntry& user, const UserDetailsViewer& viewer,
                             UserWebServer* web) {
  // Written without a current role or a nested user, and not as an impersonator, so the viewer
  // alone decides whether the rights appear.
  AppendUserDetails(reply, CachedUserDetails(user, viewer, web, false), std::nullopt, nullptr);
}

void AppendCachedUserDetails(std::string& reply, const UserEntry& user, const UserDetailsViewer& viewer,
                             UserWebServer* web) {
  WriteMeasured(CachedUserDetails(user, viewer, web, false), std::nullopt, nullptr, [&](std::size_t measured) {
    // The old size is noted before the resize and the pointer taken after it, since resizing may
    // move the string's storage. Existing text is kept and the element follows it.
    const std::size_t at = reply.size();
    reply.resize(at + measured);
    return reply.data() + at;
  });
}

}  // namespace vantorel

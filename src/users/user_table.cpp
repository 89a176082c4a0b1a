/*
 * Lays out one zero-filled memory block as parallel columns, one array per attribute, and indexes
 * its rows through entries. The constructor fixes the offsets and the column pointers; once the
 * columns are filled, BuildEntries normalizes each row, merges in its additional roles and files
 * it by key and by folded login name. The key map owns the entries, while the login map holds
 * plain pointers and views into the login-name cells. Because of those views, a filed name has to
 * change through RefileLoginName. LoadMessageCaches brings the message caches in line with who
 * qualifies for one.
 */
#include "users/user_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "users/login_name.h"
#include "users/user_context.h"

namespace vantorel {
namespace {

// Every array starts on an 8-byte boundary, so the 64-bit columns that
// follow byte and 16-bit columns stay aligned.
constexpr std::size_t Aligned(std::size_t size) { return (size + 7) & ~std::size_t{7}; }

// Removes trailing blanks by writing a terminator after the last other unit;
// a text of blanks keeps its first.
void TrimTrailingBlanks(char16_t* text, std::size_t width) {
  // The scan stops at the width, so a cell without a terminator is not read past its end. With "ab
  // " length is 4 and end becomes 2, where the terminator goes; with three blanks end stops at 1;
  // an empty text is left alone.
  std::size_t length = 0;
  while (length < width && text[length] != u'\0') ++length;
  std::size_t end = length;
  while (end > 1 && text[end - 1] == u' ') --end;
  if (end < length) text[end] = u'\0';
}

}  // namespace

// Goes twice over the same layout list: first to add up the offsets, then, once the block exists,
// to turn them into typed pointers.
UserTable::UserTable(uint64_t count, const UserTextLengths& lengths, std::size_t digest_size)
    : lengths_(lengths), excluded_(count, false) {
  // The layout: key, role, login name, display name, e-mail, the sixteen
  // rights, publoads, impersonate, folder, team, function, division,
  // internal id, the ten descriptive texts, language, impersonation list,
  // mail profile, SMS mode (one unit and its terminator), digest.
  enum class Kind : uint8_t { kKey, kRole, kText, kRight, kDivision, kInternalId, kMailProfile, kSms, kDigest };
  struct Column {
    Kind kind;
    std::size_t index;  // text or right number
  };
  std::vector<Column> layout = {{Kind::kKey, 0},
                                {Kind::kRole, 0},
                                {Kind::kText, static_cast<std::size_t>(UserText::kLoginName)},
                                {Kind::kText, static_cast<std::size_t>(UserText::kDisplayName)},
                                {Kind::kText, static_cast<std::size_t>(UserText::kEmail)}};
  for (std::size_t right = 0; right < kUserRightCount; ++right) layout.push_back({Kind::kRight, right});
  for (const UserText text : {UserText::kFolder, UserText::kTeam, UserText::kFunction}) {
    layout.push_back({Kind::kText, static_cast<std::size_t>(text)});
  }
  layout.push_back({Kind::kDivision, 0});
  layout.push_back({Kind::kInternalId, 0});
  // Relies on the order of the enumerators: each value from kFirstName to kImpersonationList gets
  // a column, while a text outside that range needs its own line in the layout.
  for (std::size_t text = static_cast<std::size_t>(UserText::kFirstName);
       text <= static_cast<std::size_t>(UserText::kImpersonationList); ++text) {
    layout.push_back({Kind::kText, text});
  }
  layout.push_back({Kind::kMailProfile, 0});
  layout.push_back({Kind::kSms, 0});
  layout.push_back({Kind::kDigest, 0});

  const auto width = [&](const Column& column) -> std::size_t {
    switch (column.kind) {
      case Kind::kKey:
      case Kind::kDivision:
      case Kind::kInternalId:
      case Kind::kMailProfile:
        return sizeof(int64_t);
      case Kind::kRole:
        return sizeof(uint16_t);
      case Kind::kText:
        // The extra unit holds the terminator. A login name of up to 20 units takes 42 bytes a
        // row, so three rows take 126, which Aligned raises to 128.
        return (static_cast<std::size_t>(lengths[column.index]) + 1) * sizeof(char16_t);
      case Kind::kRight:
        return 1;
      case Kind::kSms:
        return 2 * sizeof(char16_t);
      case Kind::kDigest:
        return digest_size;
    }
    return 0;
  };
  std::vector<std::size_t> offsets;
  for (const Column& column : layout) {
    offsets.push_back(block_size_);
    block_size_ += Aligned(count * width(column));
  }
  // With no users the size is 0, and calloc may then answer null, which would look like exhausted
  // memory; hence at least one byte. Its alignment and the offsets in multiples of 8 keep the
  // 64-bit columns aligned.
  block_.reset(static_cast<uint8_t*>(std::calloc(std::max<std::size_t>(block_size_, 1), 1)));
  if (!block_) throw std::bad_alloc();
  columns_.count = count;
  columns_.digest_size = digest_size;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    uint8_t* at = block_.get() + offsets[i];
    switch (layout[i].kind) {
      case Kind::kKey:
        columns_.keys = reinterpret_cast<int64_t*>(at);
        break;
      case Kind::kRole:
        columns_.roles = reinterpret_cast<uint16_t*>(at);
        break;
      case Kind::kText:
        columns_.texts[layout[i].index] = reinterpret_cast<char16_t*>(at);
        columns_.widths[layout[i].index] = static_cast<uint32_t>(lengths[layout[i].index]) + 1;
        break;
      case Kind::kRight:
        columns_.rights[layout[i].index] = at;
        break;
      case Kind::kDivision:
        columns_.divisions = reinterpret_cast<int64_t*>(at);
        break;
      case Kind::kInternalId:
        columns_.internal_ids = reinterpret_cast<int64_t*>(at);
        break;
      case Kind::kMailProfile:
        columns_.mail_profiles = reinterpret_cast<int64_t*>(at);
        break;
      case Kind::kSms:
        columns_.sms_auth = reinterpret_cast<char16_t*>(at);
        break;
      case Kind::kDigest:
        columns_.digests = at;
        break;
    }
  }
  // The password text has no cell; its width sizes the load's scratch array.
  columns_.widths[static_cast<std::size_t>(UserText::kPasswordText)] =
      static_cast<uint32_t>(lengths[static_cast<std::size_t>(UserText::kPasswordText)]) + 1;
}

UserTable::~UserTable() {
  // Entries and name views refer to cells of the block, so it is freed last.
  by_key_.clear();
  by_login_name_.clear();
  block_.reset();
}

// Merges rows and pairs in one pass. next_pair moves only forward, so the rows must come in
// ascending key order too; a smaller key after a larger one would miss pairs already passed.
void UserTable::BuildEntries(uint16_t role_count, std::span<const int64_t> pair_keys,
                             std::span<const uint16_t> pair_roles) {
  const std::size_t pairs = std::min(pair_keys.size(), pair_roles.size());
  std::size_t next_pair = 0;
  const auto text_cell = [&](UserText column, uint64_t row) {
    const std::size_t c = static_cast<std::size_t>(column);
    return columns_.texts[c] + row * columns_.widths[c];
  };
  for (uint64_t row = 0; row < columns_.count; ++row) {
    if (excluded_[row]) continue;
    auto entry = std::make_unique<UserEntry>(columns_, row);
    if (columns_.roles[row] == 0) columns_.roles[row] = 1;
    for (const UserText column : {UserText::kLoginName, UserText::kDisplayName, UserText::kEmail}) {
      TrimTrailingBlanks(text_cell(column, row), columns_.widths[static_cast<std::size_t>(column)]);
    }
    char16_t* login = text_cell(UserText::kLoginName, row);
    const std::size_t login_length = std::char_traits<char16_t>::length(login);
    // Trimming and folding must come before filing: the map keeps a view of the cell, not a copy,
    // and a later change to the cell would leave the entry under a stale hash.
    FoldLoginName(login, login_length);
    // The earlier (smaller) key keeps a name filed twice.
    by_login_name_.emplace(std::u16string_view(login, login_length), entry.get());
    const int64_t key = columns_.keys[row];
    while (next_pair < pairs && pair_keys[next_pair] < key) ++next_pair;
    // For rows 3 and 7, pairs (3,2), (5,1), (7,9) and a role_count of 4, row 3 gains role 2, the
    // pair of key 5 is passed over, and role 9 is consumed but dropped.
    while (next_pair < pairs && pair_keys[next_pair] == key) {
      const uint16_t role = pair_roles[next_pair++];
      if (role != 0 && role <= role_count) entry->additional_roles.insert(role);
    }
    by_key_.emplace(key, std::move(entry));
  }
}

UserEntry* UserTable::FindByLoginName(std::u16string_view login_name) const {
  const auto found = by_login_name_.find(login_name);
  return found == by_login_name_.end() ? nullptr : found->second;
}

bool UserTable::RefileLoginName(UserEntry& entry, std::u16string_view folded_name) {
  if (!entry.IsWriteLockedByMe()) return false;
  // The map's key is a view of the cell: it must leave before the cell changes.
  const auto filed = by_login_name_.find(entry.login_name());
  // When two users share a folded name, the one filed may be the other entry; the pointer check
  // leaves that filing in place.
  if (filed != by_login_name_.end() && filed->second == &entry) by_login_name_.erase(filed);
  (void)entry.WriteText(UserText::kLoginName, folded_name);
  return by_login_name_.emplace(entry.login_name(), &entry).second;
}

UserEntry* UserTable::FindByKey(int64_t key) const {
  const auto found = by_key_.find(key);
  return found == by_key_.end() ? nullptr : found->second.get();
}

bool QualifiesForMessages(const UserContext& context, const UserEntry& entry) {
  return (context.MessagesForEveryone() || entry.HasRight(kRightLive)) &&
         (entry.key() != 0 || !context.MessagesAvoidUserZero());
}

bool UserTable::LoadMessageCaches(UserContext& context, Database* database, std::optional<int64_t> skip_key) {
  bool loaded = true;
  UserWebServer* web = context.UsersWebServer();
  UserMailSync* mail = context.UsersMailSync();
  for (const auto& [key, entry_ptr] : by_key_) {
    UserEntry& entry = *entry_ptr;
    const bool held_by_caller = skip_key && *skip_key == key;
    if (!held_by_caller) entry.LockRead();
    const bool qualifies = QualifiesForMessages(context, entry);
    const bool has_cache = entry.message_cache != nullptr;
    // The write lock is sought only where having a cache and qualifying for one differ; other
    // users cost no more than a read hold.
    if (has_cache != qualifies) {
      if (!entry.TryUpgradeToWrite(web, mail)) {
        entry.UnlockRead();
        entry.LockWrite(web, mail);
      }
      if (has_cache) {
        entry.message_cache.reset();
      } else {
        // The cache is installed before it loads and stays installed when Load fails; the failure
        // only turns the result to false, and the loop goes on.
        entry.message_cache = std::make_unique<MessageCache>(key, context);
        if (!entry.message_cache->Load(database)) loaded = false;
      }
      (void)entry.DowngradeToRead();
    }
    if (!held_by_caller) entry.UnlockRead();
  }
  return loaded;
}

}  // namespace vantorel

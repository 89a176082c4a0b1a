/*
 * Turns an instance's configuration file into ready settings. Construction puts in the defaults
 * and then reads the file line by line; each known key's row is applied through one ReadContext,
 * which carries the settings, the log and the refusal mark of the current line. Checks that
 * compare several keys, path fallbacks and the connection records wait until the last line is in,
 * so they do not depend on the order of lines.
 */
#include "server_core/settings/server_settings.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "foundation/text/text_case.h"
#include "foundation/text/text_trim.h"
#include "server_core/process/core_db_params.h"
#include "server_core/settings/settings_key_handlers.h"
#include "server_core/settings/settings_key_table.h"
#include "server_core/settings/settings_messages.h"

namespace vantorel {

namespace {

// Closes its descriptor on every way out of the reader; a negative one from a failed open is left
// alone. Copying is deleted because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the whole file; false on a read error.
bool ReadAll(int fd, std::string& content) {
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof(block));
    if (n == 0) return true;
    if (n < 0) {
      // A signal that interrupts the read before any data came is no error, so the read is
      // repeated.
      if (errno == EINTR) continue;
      return false;
    }
    content.append(block, static_cast<std::size_t>(n));
  }
}

// Applies one line: a '#' anywhere starts a comment, white space at both ends
// is dropped, the key (case-insensitive) runs to the first '='.
void ApplyLine(ReadContext& context, std::string line) {
  NSquemot::StripComment(line);
  NSquemot::Trim(line);
  // Only the first '=' splits: "DSN = a=b" gives the key "dsn" and the value "a=b". Lines without
  // '=' and unknown keys are passed over without a message.
  const std::size_t equals = line.find('=');
  if (line.empty() || equals == std::string::npos) return;
  std::string key = line.substr(0, equals);
  NSquemot::TrimRight(key);
  NSquemot::ToLower(key);
  const KeyRow* row = FindSettingsKey(key);
  if (row == nullptr) return;
  std::string value = line.substr(equals + 1);
  NSquemot::TrimLeft(value);
  context.line = line;
  // One context serves the whole file, so the mark is cleared here; otherwise one refusal would
  // put the following lines into refused_lines too.
  context.line_refused = false;
  ApplySettingsKey(*row, context, value);
  if (context.line_refused) context.settings.refused_lines.insert(line);
}

// Whether `path` lies under `root`, judged by text: `path` begins with it.
bool StartsWith(const std::u16string& path, const std::u16string& root) {
  return path.compare(0, root.size(), root) == 0;
}

bool IsWeakDigest(NSquemot::DigestType digest) {
  return digest == NSquemot::kDigestCrc32 || digest == NSquemot::kDigestCrc64 ||
         digest == NSquemot::DigestTypeOf(EVP_md5());
}

// The pointer leads into the optional's own string and holds only while that string is unchanged.
const char16_t* TextOrNull(const WideText& text) { return text ? text->c_str() : nullptr; }

}  // namespace

void ReadContext::Report(uint32_t id) const {
  if (log != nullptr) log->LogText(id, nullptr);
}

void ReadContext::Report(uint32_t id, std::string_view detail) const {
  // A string_view need not end in a null character, so the text is copied; the temporary lives
  // until the call returns.
  if (log != nullptr) log->LogText(id, std::string(detail).c_str());
}

void ReadContext::Refuse(uint32_t id) {
  // Set even when there is no log, since ApplyLine keeps the line by this mark.
  line_refused = true;
  Report(id);
}

void ReadContext::Refuse(uint32_t id, std::string_view detail) {
  line_refused = true;
  Report(id, detail);
}

ServerSettings::ServerSettings(SettingsSource source) : source_(std::move(source)) {
  for (DbConnectParams* record :
       {&main_connection, &archive_connection, &admin_connection, &archive_admin_connection, &query_connection}) {
    record->set_flags(DbConnectParams::kFallBackToSystemDatabase);
  }
  config_file = source_.base_directory + source_.instance_name + ".cfg";
  // Must come before Read, which leaves the field of an absent key as it is; the other way round,
  // defaults would overwrite what was read.
  SetDefaults();
  (void)Read(config_file);  // reported as met; the instance goes on with what was read
}

void ServerSettings::SetDefaults() {
  logdir = source_.base_directory;
  lang = 0;
  ApplyKeyDefaults(*this);
  oauth_prefix = u"auth";
  delete_files_period = 86400;
  delete_files_time = 0;
  free_number_limit = 10000;
  SetFlag(flag::database_b_bit6, true);
  SetFlag(flag::database_b_bit7, true);
  ips.reset();
  sips.reset();
  forward.reset();
}

bool ServerSettings::Read(const std::string& path) {
  ReadContext context{*this, source_.log, {}, {}, false, false};
  refused_lines.clear();
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string content;
  struct stat status {};
  // The checks run on the open descriptor, so the type and mode belong to the very file that is
  // read. A directory or device counts as not opened.
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      !ReadAll(file.get(), content)) {
    context.Report(kMsgConfigFileNotOpened, path);
    return false;
  }

  for (std::size_t start = 0; start < content.size();) {
    std::size_t end = content.find('\n', start);
    // A last line without a newline runs to the end of the content.
    if (end == std::string::npos) end = content.size();
    ApplyLine(context, content.substr(start, end - start));
    start = end + 1;
  }

  FinishCertificateKeys(context);
  // Two unset optionals compare equal, so querydsn is tested first; without that, leaving both
  // names out would be reported as sharing.
  if (querydsn && (querydsn == dsn || querydsn == archivedsn)) {
    context.Report(kMsgQueryDsnShared);
  }
  FillConnectionRecords();
  if (sport == port) port = 0;  // the port serves TLS only
  if (dbpath) {
    if (!dblogpath) dblogpath = dbpath;
    if (!archdbpath) archdbpath = dbpath;
    if (!archdblogpath) archdblogpath = dbpath;
  }
  // With webroot "/w/" and outfileprefix "out", a filesroot of "/w/out/f" passes quietly while
  // "/w/data" is reported. StartsWith must come first: it ensures that filesroot is at least as
  // long as webroot, and compare throws when its start position lies past the end.
  if (filesroot && webroot && outfileprefix && StartsWith(*filesroot, *webroot) &&
      filesroot->compare(webroot->size(), outfileprefix->size(), *outfileprefix) != 0) {
    context.Report(kMsgFilesRootInWebRoot);
  }
  if (extfilesroot && webroot && StartsWith(*extfilesroot, *webroot)) {
    context.Report(kMsgExtFilesRootInWebRoot);
  }
  if (!savefiledir) context.Report(kMsgNoSaveFileDir);
  // Mode 0640 brings the message, 0600 does not.
  if (context.db_password_set && (status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    context.Report(kMsgPasswordFileReadable, path);
  }
  // The fields and connection records are already filled here, unlike after a failed open, which
  // returns before touching them.
  if (!password_hash) return false;
  if (IsWeakDigest(password_hash)) {
    context.Report(kMsgWeakPasswordDigest, NSquemot::DigestTypeName(password_hash));
  }
  if (Flag(flag::allviews)) SetFlag(flag::fullviews, true);
  return true;
}

// Runs after the last line because data source names, user and password may stand in any order.
// Four records share one login; the query connection gets neither user nor password.
void ServerSettings::FillConnectionRecords() {
  const char16_t* user = TextOrNull(db_userid);
  const char16_t* password = TextOrNull(db_password);
  main_connection.Set(TextOrNull(dsn), &CoreDbParams(), user, password);
  archive_connection.Set(TextOrNull(archivedsn), &CoreDbParams(), user, password);
  admin_connection.Set(TextOrNull(admin_dsn), &CoreServerParams(), user, password);
  archive_admin_connection.Set(TextOrNull(archive_admin_dsn), &CoreServerParams(), user, password);
  query_connection.Set(TextOrNull(querydsn), &CoreDbParams(), nullptr, nullptr);
}

bool ServerSettings::SameDbServer() const {
  return Flag(flag::same_db_server) && main_connection.Dialect() != kDialectPostgreSql;
}

uint8_t LanguageIndex(std::string_view) { return 0; }

std::string_view LanguageName(uint8_t) { return "czech"; }

}  // namespace vantorel

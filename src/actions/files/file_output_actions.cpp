/*
 * Carries out three actions and writes their XML replies. For saving, BuildFileContent turns an
 * element into settings, and the file goes to AttachFile or SaveFileToPath, or is refused when it
 * has neither attach nor a name. The reply grows front to back: an error or a handler writes the
 * open start tag, WriteOrigName closes it, and the end tag comes last. SaveFilesRun puts a batch
 * around this and settles all files in Finish. update-dad stands apart: it checks rights, sets a
 * countdown and pauses the instance.
 */
#include "actions/files/file_output_actions.h"

#include <QString>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_frame.h"
#include "actions/action_host.h"
#include "actions/action_refusal.h"
#include "actions/attribute_values.h"
#include "actions/files/file_output.h"
#include "actions/reply_text.h"
#include "actions/request_state.h"
#include "database/server_database.h"
#include "database/statements/transaction_scope.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "users/user_entry.h"
#include "users/user_seams.h"

namespace vantorel {

namespace {

// Fragments that begin with a space and leave the tag open, so they fit behind both "<save-file"
// and "<save-files".
constexpr char kConversionFailed[] = " type=\"error\" descr=\"Konverze do PDF se nezdarila\"";
constexpr char kHandlerFailed[] = " type=\"error\" descr=\"Pri provadeni doslo k chybe\"";
constexpr char kNoFileName[] = " type=\"error\" descr=\"Nerozpoznany nazev souboru\"";
constexpr char kFileSettingsFailed[] = " type=\"error\" descr=\"Pri zpracovani parametru souboru doslo k chybe\"";
constexpr char kNoDatabase[] = " type=\"error\" descr=\"Spojeni s databazi neni funkcni\"";
constexpr char kNoTransaction[] = " type=\"error\" descr=\"Transakci se nepodarilo vytvorit\"";
constexpr char kNotCommitted[] = " type=\"error\" descr=\"Transakci se nepodarilo potvrdit\"";

// Live connections learn that the definitions are about to change.
constexpr uint8_t kLiveDefinitionUpdate = 1;

// The presets of both actions: text in the codepage setting.
FileOutputSettings Presets(FileOutputHost& host) {
  FileOutputSettings settings;
  settings.type = kFileTypeTxt;
  settings.code_page = host.DefaultCodePage();
  return settings;
}

// The closing part of both replies: the orig name, the collected messages
// as error elements and the end tag.
void WriteOrigName(NSquemot::Buffer& reply, const std::optional<std::u16string>& orig_name) {
  // The start tag is still open when this runs, so both branches have to supply the ">".
  if (orig_name) {
    reply.AppendText(" orig-name=\"");
    AppendEscaped(reply, *orig_name);
    reply.AppendText("\">");
  } else {
    reply.AppendText(">");
  }
}

// One file of save-files as its reply lists it.
struct SavedEntry {
  std::u16string name;
  std::u16string directory;
  std::optional<std::u16string> orig_name;
};

// One execution of save-files: Run reads the defaults, SaveOne stages one file at a time, and
// Finish commits or discards. `continuing_` drops to false at the first error and never rises
// again, which is how Finish learns the loop's outcome. Good for a single Run, as nothing is
// reset.
class SaveFilesRun {
 public:
  SaveFilesRun(FileOutputHost& host, ActionCall& call)
      : host_(host),
        call_(call),
        frame_(call.frame),
        reply_(call.frame.reply),
        context_(FileOutputContextOf(frame_, host)) {
    FillFileOutputRooms(host_, rooms_);
  }

  void Run() {
    FileOutputSettings defaults = Presets(host_);
    // Reading settings without a content cannot fail, so the refusal of an
    // unreadable save-files element never arises.
    (void)BuildFileContent(context_, call_.element, defaults, FileContentSource::kNone, &zip_mode_, &frame_.request);
    // Collected first because each handler call must be told whether its file is the last. Child
    // elements with other names are skipped and not counted.
    std::vector<QDomElement> files;
    for (QDomElement file = call_.element.firstChildElement(); !file.isNull(); file = file.nextSiblingElement()) {
      if (file.tagName() == QStringLiteral("file")) files.push_back(file);
    }
    for (std::size_t i = 0; i < files.size() && continuing_; ++i) {
      // Counted before the attempt: if the third of five files fails, the reply says count="3".
      ++count_;
      if (!SaveOne(files[i], defaults, i + 1 == files.size())) break;
    }
    Finish(defaults);
  }

 private:
  // Starts the reply's root element, which Finish continues, so it may run at most once per reply.
  // `fail` is false for a missing database or transaction: these show in the reply without failing
  // the call.
  void Error(const char* text, bool fail) {
    reply_.AppendText("<save-files");
    reply_.AppendText(text);
    continuing_ = false;
    if (fail) call_.Fail();
  }

  // False when the loop ends.
  bool SaveOne(const QDomElement& element, const FileOutputSettings& defaults, bool last) {
    // A fresh copy of the defaults keeps one file's attributes from leaking into the next; only
    // zip_mode_ carries over.
    FileOutputSettings file = defaults;
    if (!BuildFileContent(context_, element, file, FileContentSource::kElement, &zip_mode_, &frame_.request)) {
      Error(kFileSettingsFailed, true);
      return false;
    }
    const FileSaveCaller caller = FileSaveCallerOf(call_.caller);
    std::u16string entry;
    if (file.zip_entry) entry = NSquemot::ToUtf16(*file.zip_entry);
    // Tells a refusal from a success below: the handler returns true for both, but a refusal has
    // made the reply longer.
    const uint64_t reply_before = reply_.Available();
    bool handled = false;
    if (file.attach) {
      // The first attached file opens the database and the transaction, and later ones share them;
      // a batch without attachments opens neither.
      if (!attachments_) {
        if (!OpenFileOutputMain(host_, frame_)) {
          Error(kNoDatabase, false);
          return false;
        }
        scope_.emplace(**frame_.main_database, &frame_.log, false);
        if (!scope_->Begin()) {
          Error(kNoTransaction, false);
          return false;
        }
        // Set only once the transaction has begun, so a value here implies one in scope_; Finish
        // relies on that when it dereferences scope_.
        attachments_.emplace(rooms_.attach);
      }
      FileAttachCall attach;
      attach.name = file.path_and_name ? std::u16string_view(*file.path_and_name) : std::u16string_view();
      attach.content = file.Content();
      attach.code_page = file.code_page;
      attach.caller = caller;
      if (file.zip_entry) attach.zip_entry = entry;
      attach.batch = &*attachments_;
      attach.last_file = last;
      handled = AttachFile(rooms_.attach, frame_.log, reply_, **frame_.main_database, attach);
    } else if (file.path_and_name) {
      FileSaveCall save;
      save.path = *file.path_and_name;
      save.content = file.Content();
      save.code_page = file.code_page;
      save.caller = caller;
      if (file.zip_entry) save.zip_entry = entry;
      save.batch = &batch_;
      save.last_file = last;
      handled = SaveFileToPath(rooms_.save, frame_.log, reply_, save);
    } else {
      Error(kNoFileName, true);
      return false;
    }
    if (!handled) {
      Error(kHandlerFailed, true);
      return false;
    }
    if (reply_.Available() != reply_before) {
      // The handler refused the file and wrote its own error start.
      continuing_ = false;
      return false;
    }
    // file.orig_name may be a copy of the save-files one, so it is reported only when this file
    // has its own name attribute. A zipped file reports the save-files name instead.
    const bool own_name = element.hasAttribute(QStringLiteral("name"));
    const std::optional<std::u16string> orig =
        file.zip_entry ? defaults.orig_name : (own_name ? file.orig_name : std::nullopt);
    TakeRecords(batch_.records(), plain_taken_, orig);
    if (attachments_) TakeRecords(attachments_->records(), attached_taken_, orig);
    return true;
  }

  void TakeRecords(const std::vector<SavedFileRecord>& records, std::size_t& taken,
                   const std::optional<std::u16string>& orig) {
    // `taken` marks how far the list was read, so only newly added records get this file's orig
    // name: with 3 records and `taken` at 2, one entry is added. The two lists grow independently,
    // hence two counters.
    for (; taken < records.size(); ++taken) entries_.push_back({records[taken].name, records[taken].directory, orig});
  }

  void Finish(const FileOutputSettings& defaults) {
    bool ok = false;
    if (continuing_) {
      // The order matters: staged files are completed only after the attachments are committed, so
      // a failed commit leaves them to Abandon below.
      if (attachments_ && !attachments_->Commit(**frame_.main_database, *scope_, &frame_.log)) {
        Error(kNotCommitted, true);
      } else if (!batch_.Complete(frame_.log)) {
        Error(kHandlerFailed, true);
      } else {
        reply_.AppendText("<save-files type=\"ok\"");
        ok = true;
      }
    }
    if (!ok) {
      // What was staged never appears; the attachments and the transaction
      // go with their holders.
      batch_.Abandon();
      attachments_.reset();
      // scope_ is unset when no file was attached and may be inactive when Begin failed; neither
      // case is rolled back.
      if (scope_ && scope_->active()) (void)scope_->Rollback();
    }
    reply_.AppendText(" count=\"");
    reply_.AppendStdString(std::to_string(count_));
    reply_.AppendText("\"");
    if (call_.element.hasAttribute(QStringLiteral("id"))) {
      reply_.AppendText(" id=\"");
      AppendEscaped(reply_, call_.element.attribute(QStringLiteral("id")));
      reply_.AppendText("\"");
    }
    WriteOrigName(reply_, defaults.orig_name);
    if (ok) {
      for (const SavedEntry& entry : entries_) {
        reply_.AppendText("<file name=\"");
        AppendEscaped(reply_, entry.name);
        reply_.AppendText("\" path=\"");
        AppendEscaped(reply_, entry.directory);
        reply_.AppendText("\"");
        if (entry.orig_name) {
          reply_.AppendText(" orig-name=\"");
          AppendEscaped(reply_, *entry.orig_name);
          reply_.AppendText("\"");
        }
        reply_.AppendText("/>");
      }
    }
    (void)frame_.log.Flush();
    reply_.AppendText("</save-files>");
  }

  FileOutputHost& host_;
  ActionCall& call_;
  RequestFrame& frame_;
  NSquemot::Buffer& reply_;
  // Initialised from frame_, so it must stay declared after it: members are initialised in
  // declaration order, whatever the constructor's list says.
  const FileOutputContext context_;
  FileOutputRooms rooms_;
  uint8_t zip_mode_ = 0;
  bool continuing_ = true;
  uint32_t count_ = 0;
  FileSaveBatch batch_;
  std::optional<TransactionScope> scope_;
  // Declared after scope_, so it is destroyed before it, the order Finish follows as well.
  std::optional<FileAttachments> attachments_;
  std::size_t plain_taken_ = 0;
  std::size_t attached_taken_ = 0;
  std::vector<SavedEntry> entries_;
};

}  // namespace

void FillFileOutputRooms(FileOutputHost& host, FileOutputRooms& rooms) {
  host.FillRooms(rooms);
  if (rooms.save_file_dir) rooms.save.roots.save_file_dir = *rooms.save_file_dir;
}

bool OpenFileOutputMain(FileOutputHost& host, RequestFrame& frame) {
  return frame.main_database != nullptr && host.OpenMainDatabase(*frame.main_database, frame.log);
}

FileOutputContext FileOutputContextOf(const RequestFrame& frame, FileOutputHost& host) {
  FileOutputContext context;
  context.default_code_page = host.DefaultCodePage();
  context.converter = &host.Converter();
  context.pdf_timeout_seconds = host.PdfTimeoutSeconds();
  // The context holds the login name as a view, so the frame has to outlive it. The null test is
  // needed because a view cannot be made from a null pointer.
  if (frame.caller.login_name != nullptr) context.login_name = frame.caller.login_name.get();
  context.password = frame.caller.password_or_token.Password();
  context.sink = &frame.log;
  return context;
}

void SaveFileAction::Run(ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const FileOutputContext context = FileOutputContextOf(frame, host_);
  FileOutputSettings settings = Presets(host_);
  // The null flag means there is no batch, so zipping depends on this element alone.
  const bool built =
      BuildFileContent(context, call.element, settings, FileContentSource::kElement, nullptr, &frame.request);
  FileOutputRooms rooms;
  FillFileOutputRooms(host_, rooms);
  const FileSaveCaller caller = FileSaveCallerOf(call.caller);
  std::u16string entry;
  if (settings.zip_entry) entry = NSquemot::ToUtf16(*settings.zip_entry);
  auto error = [&](const char* text) {
    reply.AppendText("<save-file");
    reply.AppendText(text);
    call.Fail();
  };
  if (!built) {
    error(kConversionFailed);
  } else if (settings.attach) {
    FileAttachCall attach;
    attach.name = settings.path_and_name ? std::u16string_view(*settings.path_and_name) : std::u16string_view();
    attach.content = settings.Content();
    attach.code_page = settings.code_page;
    attach.caller = caller;
    if (settings.zip_entry) attach.zip_entry = entry;
    // The database has to be opened first: **frame.main_database may be dereferenced only after
    // OpenFileOutputMain, which also tests the pointer, returned true.
    if (!OpenFileOutputMain(host_, frame) ||
        !AttachFile(rooms.attach, frame.log, reply, **frame.main_database, attach)) {
      error(kHandlerFailed);
    }
  } else if (settings.path_and_name) {
    FileSaveCall save;
    save.path = *settings.path_and_name;
    save.content = settings.Content();
    save.code_page = settings.code_page;
    save.caller = caller;
    if (settings.zip_entry) save.zip_entry = entry;
    if (!SaveFileToPath(rooms.save, frame.log, reply, save)) error(kHandlerFailed);
  } else {
    error(kNoFileName);
  }
  WriteOrigName(reply, settings.orig_name);
  (void)frame.log.Flush();
  reply.AppendText("</save-file>");
}

// The temporary lives until Run returns, so the batch and any transaction it holds end with this
// statement.
void SaveFilesAction::Run(ActionCall& call) { SaveFilesRun(host_, call).Run(); }

void UpdateDadAction::Run(ActionCall& call) {
  RequestFrame& frame = call.frame;
  if (!CallerHasRight(frame, kRightAdmin) && !CallerHasRight(frame, kRightDb)) {
    const QString name = QStringLiteral("update-dad");
    WriteActionRefusal(1, frame.reply, &name);
    call.Fail();
    return;
  }
  call.state.Set(kStateWakeInstance);
  DefinitionUpdateCountdown countdown;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (call.element.hasAttribute(QStringLiteral("time"))) {
    // time="30" sets total and remaining to 30 and the start to now. An unreadable value leaves
    // the countdown as constructed and does not fall back to DadUpdateTime.
    if (const std::optional<int32_t> seconds = ReadNumberAttribute<int32_t>(call.element, QStringLiteral("time"))) {
      countdown.total = countdown.remaining = *seconds;
      countdown.start = now;
    }
  } else {
    countdown.total = countdown.remaining = host_.DadUpdateTime();
    // A configured 0 leaves the start unset, unlike time="0", which stamps it.
    if (countdown.total != 0) countdown.start = now;
  }
  // The update is requested before live clients are told and before the pause, which is skipped
  // when the instance is already stopping.
  host_.RequestDefinitionUpdate(countdown);
  if (UserWebServer* web = frame.host.ActionsWebServer()) web->NotifyLiveClients(kLiveDefinitionUpdate);
  if (!host_.InstanceStopping()) host_.PauseForDefinitionUpdate();
  frame.reply.AppendText("<update-dad type=\"ok\"/>");
}

bool RegisterFileOutputActions(ActionRegistry& registry, FileOutputHost& host) {
  // The && stops at the first name that is refused; handlers registered before it stay registered.
  return registry.Register(u"save-file", std::make_shared<SaveFileAction>(host)) &&
         registry.Register(u"save-files", std::make_shared<SaveFilesAction>(host)) &&
         registry.Register(u"update-dad", std::make_shared<UpdateDadAction>(host));
}

}  // namespace vantorel

#include "actions/erase/erase_documents.h"

#include <charconv>
#include <optional>
#include <string>

#include "actions/erase/document_erase.h"
#include "actions/erase/document_removal.h"
#include "actions/erase/erase_pass.h"
#include "actions/erase/erase_protocol.h"
#include "actions/reply_text.h"
#include "database/server_database.h"
#include "database/statements/transaction_scope.h"
#include "definitions/nodes/document_type.h"
#include "foundation/buffer/buffer.h"
#include "foundation/buffer/buffer_segment.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgArchiveCommittedAlone = 1003070;

enum class EraseMode : uint8_t { kRemove, kRemoveWithTest, kTestByKind, kTestHistory, kTestActual, kErase };

bool WritesProtocol(EraseMode mode) {
  return mode == EraseMode::kRemove || mode == EraseMode::kRemoveWithTest || mode == EraseMode::kErase;
}

QString LowerAscii(const QString& text) {
  QString lower = text;
  for (QChar& c : lower) {
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  }
  return lower;
}

// The mode of a remove-document element; none for a test-where the
// reference test does not know.
std::optional<EraseMode> RemovalModeOf(const QDomElement& element) {
  const QString test = LowerAscii(element.attribute(QStringLiteral("test")));
  if (test == QLatin1String("true")) return EraseMode::kRemoveWithTest;
  if (test != QLatin1String("only")) return EraseMode::kRemove;
  if (!element.hasAttribute(QStringLiteral("test-where"))) return EraseMode::kTestByKind;
  const QString where = LowerAscii(element.attribute(QStringLiteral("test-where")));
  if (where == QLatin1String("history")) return EraseMode::kTestHistory;
  if (where == QLatin1String("actual")) return EraseMode::kTestActual;
  return std::nullopt;
}

// A signed 64-bit decimal over the whole text.
std::optional<int64_t> ParseKey(const QString& text) {
  const std::string digits = text.toStdString();
  int64_t key = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, key);
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  return key;
}

void WriteItemError(NSquemot::Buffer& reply, const QDomElement& item, const char* detail) {
  (void)reply.AppendText("<document type=\"");
  AppendEscaped(reply, item.attribute(QStringLiteral("type")));
  (void)reply.AppendText("\" dkey=\"");
  AppendEscaped(reply, item.attribute(QStringLiteral("pdk")));
  (void)reply.AppendText(detail);
}

// The operation of `mode` on one document.
bool RunItem(EraseMode mode, const DocumentType& type, int64_t key, ErasePass& pass) {
  switch (mode) {
    case EraseMode::kErase:
      return EraseDocument(type, key, pass);
    case EraseMode::kRemove:
      return RemoveDocument(type, key, pass, false);
    case EraseMode::kRemoveWithTest:
      return RemoveDocument(type, key, pass, true);
    case EraseMode::kTestByKind: {
      Database* references = type.RemovalMode() == kHistoryCheck ? pass.archive : &pass.main;
      return ListReferences(type, key, pass.main, references != nullptr ? *references : pass.main, pass, nullptr);
    }
    case EraseMode::kTestHistory:
      return ListReferences(type, key, pass.main, pass.archive != nullptr ? *pass.archive : pass.main, pass, nullptr);
    case EraseMode::kTestActual:
      return ListReferences(type, key, pass.main, pass.main, pass, nullptr);
  }
  return false;
}

}  // namespace

bool EraseServices::Commit(TransactionScope& scope, EraseCommit /*which*/) { return scope.Commit(); }

bool EraseDocuments(const QDomElement& element, NSquemot::Buffer& reply, NSquemot::GeneralLog& log,
                    std::unique_ptr<ServerDatabase>* main_database, std::unique_ptr<ServerDatabase>* archive_database,
                    int64_t user_key, EraseServices& services) {
  const bool erase = element.tagName() == QLatin1String("erase-document");
  const char* closing = erase ? "</erase-document>" : "</remove-document>";
  (void)reply.AppendText(erase ? "<erase-document " : "<remove-document ");
  const std::optional<EraseMode> chosen = erase ? std::optional<EraseMode>(EraseMode::kErase) : RemovalModeOf(element);
  if (!chosen) {
    (void)reply.AppendText("status=\"error\" detail=\"Atribut test nema spravnou hodnotu.\"/>");
    return false;
  }
  const EraseMode mode = *chosen;

  std::unique_ptr<ServerDatabase> own_main;
  std::unique_ptr<ServerDatabase> own_archive;
  std::unique_ptr<ServerDatabase>& main_holder = main_database != nullptr ? *main_database : own_main;
  std::unique_ptr<ServerDatabase>& archive_holder = archive_database != nullptr ? *archive_database : own_archive;
  const bool needs_archive = mode != EraseMode::kTestActual;
  if (!services.OpenMainDatabase(main_holder, log) || !main_holder ||
      (needs_archive && (!services.OpenArchiveDatabase(archive_holder, log) || !archive_holder))) {
    (void)reply.AppendText("status=\"error\" detail=\"K databazi se nepodarilo pripojit.\">");
    (void)log.Flush();
    (void)reply.AppendText(closing);
    return false;
  }
  Database& main = *main_holder;
  Database* archive = needs_archive ? archive_holder.get() : nullptr;

  const bool transactional = WritesProtocol(mode);
  TransactionScope main_scope(main, &log, false);
  std::optional<TransactionScope> archive_scope;
  if (archive != nullptr) archive_scope.emplace(*archive, &log, false);
  int64_t erase_id = 0;
  bool begun = true;
  if (transactional) {
    begun = main_scope.Begin() && archive_scope->Begin();
    std::optional<std::u16string> note;
    if (element.hasAttribute(QStringLiteral("note"))) note = element.attribute(QStringLiteral("note")).toStdU16String();
    if (begun) {
      begun = AddEraseRecord(main, &log, user_key, note ? std::optional<std::u16string_view>(*note) : std::nullopt,
                             erase, erase_id);
    }
    if (begun) {
      (void)reply.AppendText("eid=\"");
      (void)reply.AppendInteger(erase_id);
      (void)reply.AppendText("\" ");
    }
  }
  (void)reply.AppendText("status=\"");
  NSquemot::BufferSegment* outcome = reply.AppendMark();

  bool failed = !begun;
  bool registrations_reached = false;
  if (begun) {
    ErasePass pass{main, archive, reply, log, erase_id, services.ValueDigest()};
    for (QDomElement item = element.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item"))) {
      if (failed) {
        WriteItemError(reply, item, "\" status=\"error\" detail=\"Preskocen z duvodu predchozi chyby.\"/>");
        continue;
      }
      const DocumentType* type = services.FindDocumentType(item.attribute(QStringLiteral("type")).toStdU16String());
      const std::optional<int64_t> key = ParseKey(item.attribute(QStringLiteral("pdk")));
      if (type == nullptr || !key) {
        WriteItemError(reply, item, "\" status=\"error\" detail=\"Neplatne oznaceni dokumentu.\"/>");
        failed = true;
        continue;
      }
      registrations_reached = registrations_reached || (transactional && type->IsOAuthRegistrations());
      failed = !RunItem(mode, *type, *key, pass);
    }
  }

  std::string_view outcome_text = "ok\">";
  if (!begun) {
    outcome_text = "error\" detail=\"Transakci se nepodarilo zahajit.\">";
    (void)log.Flush();
  } else if (failed) {
    outcome_text = "error\" detail=\"Pri provadeni doslo k chybe, transakce byla vracena.\">";
  }
  if (transactional) {
    if (failed) {
      (void)main_scope.Rollback();
      (void)archive_scope->Rollback();
      (void)log.Flush();
    } else if (!services.Commit(*archive_scope, EraseCommit::kArchive)) {
      (void)main_scope.Rollback();
      (void)archive_scope->Rollback();
      outcome_text = "error\" detail=\"Pri potvrzovani transakce doslo k chybe, transakce byla vracena.\">";
      (void)log.Flush();
      failed = true;
    } else if (!services.Commit(main_scope, EraseCommit::kMain)) {
      (void)main_scope.Rollback();
      outcome_text =
          "error\" detail=\"Archivni databaze byla potvrzena, hlavni databaze ne; akci je treba zopakovat.\">";
      (void)log.LogInt64(kMsgArchiveCommittedAlone, erase_id);
      (void)log.Flush();
      failed = true;
    }
  }
  if (registrations_reached) services.OAuthRegistrationsChanged();
  FillMark(*outcome, outcome_text);
  (void)reply.AppendText(closing);
  return !failed;
}

}  // namespace vantorel

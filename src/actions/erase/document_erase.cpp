#include "actions/erase/document_erase.h"

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <vector>

#include "actions/erase/document_calls.h"
#include "actions/erase/erase_protocol.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/document_procedures/document_routines.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/values/data_type.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgIntegrityFailure = 1002021;
constexpr std::size_t kValuePiece = 2048;
constexpr std::size_t kValueStart = 4096;

// How one erase-logged row went.
enum class RowOutcome : uint8_t { kLogged, kFailed };

// The value of column `column` of the current row as bytes, read in pieces;
// `is_null` for NULL. A binary column gives its own bytes; any other value
// is read as UTF-16 text and gives its UTF-16LE bytes, as a text column
// reads as bytes on SQL Server and as the server digests passwords (the
// PostgreSQL driver reads no text column as binary). False when a read
// failed.
bool ReadValueBytes(Database& database, GeneralLog* log, uint16_t column, bool binary,
                    std::vector<unsigned char>& bytes, bool& is_null) {
  bytes.clear();
  if (bytes.capacity() < kValueStart) bytes.reserve(kValueStart);
  is_null = false;
  const int16_t c_type = binary ? SQL_C_BINARY : SQL_C_WCHAR;
  // A text piece ends with its terminator, which is not part of the value.
  const std::size_t room = binary ? kValuePiece : kValuePiece - sizeof(char16_t);
  alignas(char16_t) unsigned char piece[kValuePiece];
  for (;;) {
    SQLLEN indicator = SQL_NO_DATA;
    if (!database.GetData(log, column, c_type, piece, sizeof piece, &indicator)) return false;
    if (indicator == SQL_NO_DATA) return true;
    if (indicator == SQL_NULL_DATA) {
      is_null = true;
      return true;
    }
    const bool more = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room;
    const std::size_t got = more ? room : static_cast<std::size_t>(indicator);
    if (bytes.size() + got > bytes.capacity()) bytes.reserve(bytes.capacity() * 2);
    bytes.insert(bytes.end(), piece, piece + got);
    if (!more) return true;
  }
}

// The digest of `bytes` as upper-case hexadecimal; none when there is
// nothing to digest (a NULL or empty value, or no digest configured).
std::optional<std::u16string> HexDigest(const std::vector<unsigned char>& bytes, NSquemot::DigestType kind) {
  const std::size_t size = NSquemot::DigestSize(kind);
  if (bytes.empty() || size == 0) return std::nullopt;
  std::vector<unsigned char> digest(size);
  const std::size_t written =
      NSquemot::ComputeDigest(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()), digest.data(), kind);
  if (written == 0) return std::nullopt;
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string hex;
  hex.reserve(written * 2);
  for (std::size_t i = 0; i < written; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

// Logs the fields of one listed row of `array`; the archive's statement
// stands on that row.
RowOutcome LogErasedRow(const ErasedValueSet& set, int64_t document_id, int64_t row_key, int64_t history_id,
                        Database& archive, ErasePass& pass, std::vector<unsigned char>& value) {
  const NodeDefinition& array = *set.node;
  int64_t row_id = 0;
  if (!AddErasedArray(array, pass.main, &pass.log, document_id, row_key, history_id, row_id)) {
    (void)FailDocument(pass, "error\" detail=\"Pri zapisu do protokolu oblasti doslo k chybe.\">");
    return RowOutcome::kFailed;
  }
  uint16_t column = 4;
  for (const auto& [field_id, field] : array.fields) {
    const uint8_t mode = field->EraseMode();
    if (mode == erase_mode::kNone) continue;
    std::optional<std::u16string> digest;
    if (mode == erase_mode::kHash) {
      bool is_null = false;
      const std::size_t hashed = column - 4U;
      const bool binary = hashed < set.hashed_types.size() && (set.hashed_types[hashed] == data_type::kBin ||
                                                               set.hashed_types[hashed] == data_type::kSizedBin);
      if (!ReadValueBytes(archive, &pass.log, column++, binary, value, is_null)) {
        (void)FailDocument(pass, "error\" detail=\"Pri cteni hashovaneho polo doslo k chybe.\">");
        return RowOutcome::kFailed;
      }
      if (!is_null) digest = HexDigest(value, pass.digest);
    }
    const ErasedFieldResult written = AddErasedField(
        *field, pass.main, &pass.log, row_id, digest ? std::optional<std::u16string_view>(*digest) : std::nullopt);
    if (written == ErasedFieldResult::kCallFailed) {
      (void)FailDocument(pass, "error\" detail=\"Pri zapisu do protokolu pole doslo k chybe.\">");
      return RowOutcome::kFailed;
    }
    if (written == ErasedFieldResult::kRefused) {
      (void)FailDocument(pass, "error\" detail=\"Procedura zapisu do protokolu pole vratila chybu.\">");
      return RowOutcome::kFailed;
    }
  }
  return RowOutcome::kLogged;
}

}  // namespace

bool EraseDocument(const DocumentType& type, int64_t key, ErasePass& pass) {
  NSquemot::Buffer& reply = pass.reply;
  OpenDocumentElement(reply, type.name(), key);
  (void)reply.AppendText("\" status=\"");
  if ((type.type_flags & kTypeHasEraseProcedure) == 0 || pass.archive == nullptr) {
    (void)reply.AppendText("error\" detail=\"Dokument nepovoluje mazani.\"/>");
    return false;
  }
  Database& archive = *pass.archive;
  bool exists = false;
  if (!DocumentExists(type, key, pass.main, exists, &pass.log, nullptr)) {
    return FailDocument(pass, "error\" detail=\"Doslo k databazove chybe.\">");
  }
  if (!exists) {
    (void)reply.AppendText("error\" detail=\"Dokument neexistuje.\"/>");
    return false;
  }
  int64_t document_id = 0;
  if (!AddErasedDocument(type, pass.main, &pass.log, pass.erase_id, key, document_id)) {
    return FailDocument(pass, "error\" detail=\"Pri zapisu do protokolu dokumentu doslo k chybe.\">");
  }

  const std::vector<ErasedValueSet> sets = ErasedValueSets(type);
  const RoutineDescriptor listing = ErasedValuesRoutine(DocumentStem(type), sets);
  int64_t document_key = key;
  SQLLEN key_indicator = sizeof document_key;
  RoutineCall call(archive, &pass.log, listing);
  if (!call.Start(nullptr, {{&document_key, 0, 0, &key_indicator}})) {
    (void)AbandonRoutineCall(call, archive, &pass.log);
    return FailDocument(pass, "error\" detail=\"Spusteni procedury se nezdarilo.\">");
  }
  std::vector<unsigned char> value;
  for (const ErasedValueSet& set : sets) {
    int64_t stored_number = 0;
    int64_t history_id = 0;
    int64_t row_key = 0;
    SQLLEN indicators[3] = {};
    if (!call.NextSet() || !archive.BindCol(&pass.log, 1, SQL_C_SBIGINT, &stored_number, 0, &indicators[0]) ||
        !archive.BindCol(&pass.log, 2, SQL_C_SBIGINT, &history_id, 0, &indicators[1]) ||
        !archive.BindCol(&pass.log, 3, SQL_C_SBIGINT, &row_key, 0, &indicators[2])) {
      (void)AbandonRoutineCall(call, archive, &pass.log);
      return FailDocument(pass, "error\" detail=\"Pri navazovani sloupcu doslo k chybe.\">");
    }
    while (archive.Fetch(&pass.log)) {
      if (stored_number != static_cast<int64_t>(set.node->Id())) {
        (void)AbandonRoutineCall(call, archive, &pass.log);
        (void)reply.AppendText("error\" detail=\"Doslo k zavazne chybe selhani integrity, operace zastavena.\"/>");
        (void)pass.log.LogText(kMsgIntegrityFailure, NSquemot::ToUtf8(type.name()).c_str());
        return false;
      }
      const RowOutcome outcome = LogErasedRow(set, document_id, row_key, history_id, archive, pass, value);
      if (outcome != RowOutcome::kLogged) {
        (void)AbandonRoutineCall(call, archive, &pass.log);
        return false;
      }
    }
    (void)archive.UnbindCols(&pass.log);
  }
  const bool listed = call.Finish();
  ReleaseStatement(archive, &pass.log);
  if (listed && CallDocumentProcedure(type, key, archive, &pass.log, 'e') &&
      CallDocumentProcedure(type, key, pass.main, &pass.log, 'e')) {
    (void)reply.AppendText("ok\"/>");
    return true;
  }
  return FailDocument(pass, "error\" detail=\"Pri nahrazovani obsahu doslo k chybe.\">");
}

}  // namespace vantorel

/*
 * Decides whether a role sees a row by counting it in the role's own view, over a connection
 * opened for that role. CountRoleKeyRows answers at once when the node has no admin filter for the
 * role; otherwise it gets the connection, has FormatKeyRowCount build the statement for that
 * connection's dialect, and reads the single count back. A failed step answers kFailed, kept apart
 * from kHidden so that a caller can tell an error from a row that is not visible.
 */
#include "actions/role_rows/key_row_count.h"

#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <string>

#include "database/ddl/sql_names.h"
#include "database/logon/logon_database.h"
#include "database/odbc/db_connect_params.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/node_definition.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgNameNotIdentifier = 1000980;
constexpr uint32_t kMsgNameTooLong = 1000981;
// The table names of the definitions begin with "rt_"; the views drop it.
constexpr std::size_t kTablePrefixLength = 3;

// Appends to a fixed buffer; `full` once something did not fit.
class StatementWriter {
 public:
  explicit StatementWriter(char16_t (&out)[kKeyRowCountMaxLength + 1]) : out_(out) {}

  void Append(std::u16string_view text) {
    // `length_` never exceeds the maximum, so this subtraction cannot wrap. A piece that does not
    // fit is dropped whole, and `full_` makes Finish answer 0 even if a shorter piece fits later.
    if (text.size() > kKeyRowCountMaxLength - length_) {
      full_ = true;
      return;
    }
    for (const char16_t c : text) out_[length_++] = c;
  }
  template <typename Number>
  void AppendNumber(Number value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room.
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    char16_t wide[24];
    std::size_t count = 0;
    for (const char* at = digits; at != written.ptr; ++at) wide[count++] = static_cast<char16_t>(*at);
    Append(std::u16string_view(wide, count));
  }
  // The length, with the terminating zero written; 0 when it did not fit.
  std::size_t Finish() {
    if (full_) return 0;
    out_[length_] = u'\0';
    return length_;
  }

 private:
  char16_t (&out_)[kKeyRowCountMaxLength + 1];
  std::size_t length_ = 0;
  bool full_ = false;
};

void ReportName(NSquemot::GeneralLog* log, uint32_t id, std::u16string_view name) {
  if (log != nullptr) (void)log->LogText(id, NSquemot::ToUtf8(name).c_str());
}

}  // namespace

std::size_t FormatKeyRowCount(char16_t (&out)[kKeyRowCountMaxLength + 1], const NodeDefinition& node, uint16_t role,
                              int64_t key, uint8_t dialect, NSquemot::GeneralLog* log) {
  const std::u16string_view table = node.TableName();
  const std::u16string_view stem =
      table.size() > kTablePrefixLength ? table.substr(kTablePrefixLength) : std::u16string_view();
  const std::u16string_view key_name = node.key_field != nullptr ? node.key_field->Name() : std::u16string_view();
  // Names cannot be bound as statement parameters and go into the text unquoted, so both must pass
  // the identifier rule first.
  for (const std::u16string_view name : {stem, key_name}) {
    if (!IsPlainIdentifier(name)) {
      // An empty stem or a missing key field has no name to show, so the table's name is logged
      // instead.
      ReportName(log, kMsgNameNotIdentifier, name.empty() ? table : name);
      return 0;
    }
  }
  // For table rt_item, key field id, role 7 and key 42 on SQL Server the text is "SELECT Count(*)
  // FROM dbo.item7 WHERE id = 42".
  StatementWriter writer(out);
  writer.Append(dialect == kDialectPostgreSql ? u"SELECT Count(*) FROM " : u"SELECT Count(*) FROM dbo.");
  writer.Append(stem);
  writer.AppendNumber(role);
  writer.Append(u" WHERE ");
  writer.Append(key_name);
  writer.Append(u" = ");
  writer.AppendNumber(key);
  const std::size_t length = writer.Finish();
  if (length == 0) ReportName(log, kMsgNameTooLong, table);
  return length;
}

RowVisibility CountRoleKeyRows(RoleConnectionSlot& slot, RoleConnectionOpener& opener, const UserEntry* caller,
                               const NodeDefinition& node, int64_t key, uint16_t role, NSquemot::GeneralLog* log) {
  // Role 0 is no role: it has no bit to clear, and the opener refuses it.
  if (role != 0 && !node.admin_filter.Bit(role)) return RowVisibility::kVisible;
  if (!opener.OpenRoleConnection(slot, role, caller, log)) return RowVisibility::kFailed;
  LogonDatabase& connection = *slot;
  char16_t text[kKeyRowCountMaxLength + 1];
  if (FormatKeyRowCount(text, node, role, key, connection.dialect(), log) == 0) return RowVisibility::kFailed;
  // count(*) is a bigint on PostgreSQL and an int on SQL Server.
  const bool wide_count = connection.dialect() == kDialectPostgreSql;
  int64_t wide = 0;
  int32_t narrow = 0;
  SQLLEN indicator = SQL_NULL_DATA;
  // The first failure stops the chain. The column is unbound before returning because the driver
  // keeps the addresses of these locals, and the cursor is closed so that the statement can run
  // again.
  const bool counted = connection.ExecDirect(log, text) &&
                       (wide_count ? connection.BindCol(log, 1, SQL_C_SBIGINT, &wide, sizeof wide, &indicator)
                                   : connection.BindCol(log, 1, SQL_C_SLONG, &narrow, sizeof narrow, &indicator)) &&
                       connection.Fetch(log) && connection.UnbindCols(log) && connection.CloseCursor(log);
  if (!counted) {
    // The steps reported their failure; the statement is made reusable for
    // the request's next count.
    (void)connection.ResetStatement(log, false);
    return RowVisibility::kFailed;
  }
  const bool rows = indicator != SQL_NULL_DATA && (wide_count ? wide != 0 : narrow != 0);
  return rows ? RowVisibility::kVisible : RowVisibility::kHidden;
}

}  // namespace vantorel

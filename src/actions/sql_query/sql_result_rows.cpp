#include "actions/sql_query/sql_result_rows.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/sql_query/xml_name_escapes.h"
#include "database/database.h"
#include "foundation/cache/query_result_entry.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/xml_text_repair.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using RowPiece = std::array<char, kRowPieceBytes>;

// kUtf8Text is text or varchar, whose bytes come as the server sent them
// (UTF-8) when a row set is read, instead of widened to UTF-16 and narrowed
// again; read alone it is kText.
enum class SqlValueKind : uint8_t { kText, kUtf8Text, kInteger, kBytes, kTimestamp, kBoolean };

struct SqlRowColumn {
  std::u16string name;  // escaped as an XML name
  std::string head;     // " name=\"" mended, in UTF-8
  SqlValueKind kind = SqlValueKind::kText;
};

SqlValueKind SqlValueKindOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return SqlValueKind::kTimestamp;
    case SQL_BIT:
      return SqlValueKind::kBoolean;
    // Read as numbers: the driver parses its text once instead of widening
    // it to UTF-16, and the decimal digits written back are the same.
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return SqlValueKind::kInteger;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SqlValueKind::kBytes;
    default:
      return SqlValueKind::kText;
  }
}

// Whether the column is of type text or varchar, whose bytes the driver
// hands over unchanged when they are read as binary. Other types described
// as characters are not: the driver reshapes some of them (int2vector,
// "char", arrays) or refuses them as binary.
bool IsPlainTextColumn(Database& database, SQLUSMALLINT column, SQLSMALLINT type) {
  const OdbcApi& api = database.Api();
  if (api.ColAttributeW == nullptr ||
      (type != SQL_VARCHAR && type != SQL_LONGVARCHAR && type != SQL_WVARCHAR && type != SQL_WLONGVARCHAR)) {
    return false;
  }
  std::array<char16_t, 16> name{};
  SQLSMALLINT length = 0;
  SQLLEN number = 0;
  if (!SQL_SUCCEEDED(api.ColAttributeW(database.StatementHandle(), column, SQL_DESC_TYPE_NAME, name.data(),
                                       static_cast<SQLSMALLINT>(sizeof name), &length, &number))) {
    return false;
  }
  const std::u16string_view type_name(name.data());
  return type_name == u"text" || type_name == u"varchar";
}

bool DescribeRowColumns(Database& database, NSquemot::GeneralLog& log, std::vector<SqlRowColumn>& columns) {
  const OdbcApi& api = database.Api();
  SQLSMALLINT count = 0;
  if (!database.CheckResult(&log, api.NumResultCols(database.StatementHandle(), &count), u"NumResultCols", nullptr,
                            true, true)) {
    return false;
  }
  columns.resize(static_cast<std::size_t>(count));
  for (SQLSMALLINT i = 0; i < count; ++i) {
    std::array<char16_t, 256> name{};
    SQLSMALLINT length = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    if (api.DescribeColW == nullptr ||
        !database.CheckResult(
            &log,
            api.DescribeColW(database.StatementHandle(), static_cast<SQLUSMALLINT>(i + 1),
                             reinterpret_cast<SQLWCHAR*>(name.data()), static_cast<SQLSMALLINT>(name.size()), &length,
                             &type, &size, &digits, &nullable),
            u"DescribeCol", nullptr, true, true)) {
      return false;
    }
    const auto units =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), name.size() - 1);
    AppendXmlNameEscaped(std::u16string_view(name.data(), units), columns[static_cast<std::size_t>(i)].name);
    columns[static_cast<std::size_t>(i)].kind = SqlValueKindOf(type);
    if (IsPlainTextColumn(database, static_cast<SQLUSMALLINT>(i + 1), type)) {
      columns[static_cast<std::size_t>(i)].kind = SqlValueKind::kUtf8Text;
    }
  }
  // Each row starts outside quotes, and a name follows a space and ends at
  // its "=": the mender turns every name alike in every row, so it runs on
  // the names once and the rows are written in UTF-8 around them.
  std::u16string head;
  std::u16string mended;
  for (SqlRowColumn& column : columns) {
    head.assign(u" ");
    head.append(column.name);
    head.append(u"=\"");
    XmlNameEscapeMender mender;
    mended.clear();
    mender.Mend(head, mended);
    mender.Finish(mended);
    NSquemot::AppendUtf8(column.head, mended);
  }
  // A row element cannot hold one attribute twice ("select 1, 2", two
  // tables' "id"): such a result is refused, as SQL Server's FOR XML RAW
  // refuses it, instead of answering XML that does not parse.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (columns[i].name == columns[j].name) {
        (void)log.LogText(kMsgRepeatedColumnName, NSquemot::ToUtf8(columns[i].name).c_str());
        return false;
      }
    }
  }
  return true;
}

// Calls `on_piece` with every piece of a column read as `c_type` (text in
// UTF-16 units or bytes) until the value ends; `null` tells a NULL value,
// which gives no piece.
template <typename OnPiece>
bool ReadValuePieces(Database& database, NSquemot::GeneralLog& log, uint16_t column, int16_t c_type, RowPiece& piece,
                     bool& null, OnPiece on_piece) {
  null = false;
  // A text piece keeps room for the terminating zero.
  const auto room = static_cast<SQLLEN>(c_type == SQL_C_WCHAR ? kRowPieceBytes - sizeof(char16_t) : kRowPieceBytes);
  for (;;) {
    SQLLEN indicator = 0;
    if (!database.GetData(&log, column, c_type, piece.data(), kRowPieceBytes, &indicator)) return false;
    if (indicator == SQL_NULL_DATA) {
      null = true;
      return true;
    }
    if (indicator == SQL_NO_TOTAL || indicator > room) {
      on_piece(piece.data(), static_cast<std::size_t>(room));
      continue;
    }
    on_piece(piece.data(), static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0)));
    return true;
  }
}

void AppendPieceUnits(std::u16string& out, const char* bytes, std::size_t length) {
  const std::size_t start = out.size();
  out.resize(start + length / sizeof(char16_t));
  std::memcpy(out.data() + start, bytes, length - (length % sizeof(char16_t)));
}

// "YYYY-MM-DDThh:mm:ss", and ".fff" when the milliseconds are not zero.
void AppendTimestamp(std::u16string& out, const SQL_TIMESTAMP_STRUCT& stamp) {
  char text[40];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(stamp.year),
                             stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second);
  const SQLUINTEGER milliseconds = stamp.fraction / 1000000;
  if (milliseconds != 0 && length > 0) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%03u", milliseconds);
  }
  NSquemot::AppendUtf16(out, std::string_view(text, static_cast<std::size_t>(std::max(length, 0))));
}

void AppendBase64(std::u16string& value, const char* bytes, int64_t length) {
  const std::size_t start = value.size();
  value.resize(start + static_cast<std::size_t>(NSquemot::Base64EncodedLength(length, false, 0, 0)));
  value.resize(start + static_cast<std::size_t>(NSquemot::Base64EncodeW(bytes, length, value.data() + start,
                                                                        static_cast<int64_t>(value.size() - start))));
}

void AppendInteger(std::u16string& out, int64_t number) {
  char text[24];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, number);
  out.append(text, written.ptr);
}

// The value of `column` as FOR XML RAW writes it, unescaped; `null` for
// NULL.
bool ReadRowValue(Database& database, NSquemot::GeneralLog& log, uint16_t column, SqlValueKind kind, RowPiece& piece,
                  bool& null, std::u16string& value, std::string& bytes) {
  value.clear();
  switch (kind) {
    case SqlValueKind::kTimestamp: {
      SQL_TIMESTAMP_STRUCT stamp{};
      SQLLEN indicator = 0;
      if (!database.GetData(&log, column, SQL_C_TYPE_TIMESTAMP, &stamp, sizeof stamp, &indicator)) return false;
      null = indicator == SQL_NULL_DATA;
      if (!null) AppendTimestamp(value, stamp);
      return true;
    }
    case SqlValueKind::kInteger: {
      int64_t number = 0;
      SQLLEN indicator = 0;
      if (!database.GetData(&log, column, SQL_C_SBIGINT, &number, sizeof number, &indicator)) return false;
      null = indicator == SQL_NULL_DATA;
      if (!null) AppendInteger(value, number);
      return true;
    }
    case SqlValueKind::kBoolean: {
      unsigned char bit = 0;
      SQLLEN indicator = 0;
      if (!database.GetData(&log, column, SQL_C_BIT, &bit, sizeof bit, &indicator)) return false;
      null = indicator == SQL_NULL_DATA;
      if (!null) value.push_back(bit != 0 ? u'1' : u'0');
      return true;
    }
    case SqlValueKind::kBytes: {
      bytes.clear();
      if (!ReadValuePieces(database, log, column, SQL_C_BINARY, piece, null,
                           [&](const char* data, std::size_t length) { bytes.append(data, length); })) {
        return false;
      }
      AppendBase64(value, bytes.data(), static_cast<int64_t>(bytes.size()));
      return true;
    }
    case SqlValueKind::kText:
    case SqlValueKind::kUtf8Text:
      break;
  }
  return ReadValuePieces(database, log, column, SQL_C_WCHAR, piece, null,
                         [&](const char* data, std::size_t length) { AppendPieceUnits(value, data, length); });
}

// `value` escaped for an attribute, in UTF-8, in one pass: "<", ">", "&",
// quotes and carriage returns as references, as every reply escapes them;
// other controls, U+FFFE, U+FFFF and unpaired surrogates are no XML
// characters and become "?", so the row parses.
void AppendAttributeValue(std::string& row, std::u16string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char16_t unit = value[i];
    if (unit < 0x80) {
      switch (unit) {
        case u'<':
          row += "&lt;";
          break;
        case u'>':
          row += "&gt;";
          break;
        case u'&':
          row += "&amp;";
          break;
        case u'"':
          row += "&quot;";
          break;
        case u'\'':
          row += "&apos;";
          break;
        case u'\r':
          row += "&#x0D;";
          break;
        default:
          row.push_back(unit != 0 && unit < 0x20 && unit != u'\t' && unit != u'\n' ? '?' : static_cast<char>(unit));
          break;
      }
      continue;
    }
    char32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (value[i + 1] - 0xDC00);
      ++i;
    } else if (unit == 0xFFFE || unit == 0xFFFF || (unit >= 0xD800 && unit <= 0xDFFF)) {
      row.push_back('?');
      continue;
    }
    char bytes[4];
    row.append(bytes, static_cast<std::size_t>(NSquemot::EncodeUtf8(code, bytes)));
  }
}

// The same escaping as AppendAttributeValue over a value in UTF-8, which
// stays as it is wherever it needs no escape; a character XML may not hold
// becomes one "?", and so does each byte that starts no character.
void AppendUtf8AttributeValue(std::string& row, std::string_view bytes) {
  std::size_t plain = 0;  // the start of the bytes not yet written
  for (std::size_t i = 0; i < bytes.size();) {
    const auto unit = static_cast<unsigned char>(bytes[i]);
    const char* reference = nullptr;
    std::size_t length = 1;
    if (unit >= 0x80) {
      bool xml_char = false;
      length = std::max<std::size_t>(NSquemot::Utf8XmlSequence(bytes.substr(i), xml_char), 1);
      if (xml_char) {
        i += length;
        continue;
      }
      reference = "?";
    } else {
      switch (unit) {
        case '<':
          reference = "&lt;";
          break;
        case '>':
          reference = "&gt;";
          break;
        case '&':
          reference = "&amp;";
          break;
        case '"':
          reference = "&quot;";
          break;
        case '\'':
          reference = "&apos;";
          break;
        case '\r':
          reference = "&#x0D;";
          break;
        default:
          if (unit != 0 && unit < 0x20 && unit != '\t' && unit != '\n') reference = "?";
          break;
      }
      if (reference == nullptr) {
        ++i;
        continue;
      }
    }
    row.append(bytes.data() + plain, i - plain);
    row += reference;
    i += length;
    plain = i;
  }
  row.append(bytes.data() + plain, bytes.size() - plain);
}

// One attribute of a row: its mended head, the value, the quote.
void AppendRowAttribute(std::string& row, const SqlRowColumn& column, std::u16string_view value) {
  row += column.head;
  AppendAttributeValue(row, value);
  row.push_back('"');
}

// The rows fetched at once, and the bytes bound to a text or binary value of
// each: one call brings a whole row set, and a value longer than its bound
// bytes is read again whole with get-data.
constexpr SQLULEN kRowSetRows = 64;
constexpr SQLLEN kBoundValueBytes = 256;

struct BoundColumn {
  int16_t c_type = SQL_C_WCHAR;
  SQLLEN width = 0;                // bytes of one row's value
  std::unique_ptr<char[]> values;  // the driver writes every value it reports
  std::vector<SQLLEN> indicators;
};

// The columns bound to row-set buffers for as long as it lives; the
// statement then reads one row per fetch again, and the driver keeps no
// pointer into the buffers (a failed detach resets the statement hard).
class RowSetBinding {
 public:
  RowSetBinding(Database& database, NSquemot::GeneralLog& log) : database_(database), log_(log) {}
  ~RowSetBinding() {
    if (!attached_) return;
    const SQLRETURN detached =
        database_.Api().SetStmtAttrW(database_.StatementHandle(), SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    if (!SQL_SUCCEEDED(detached) || !database_.SetRowCount(&log_, 1) || !database_.UnbindCols(&log_)) {
      (void)database_.ResetStatement(&log_, true);
    }
  }
  RowSetBinding(const RowSetBinding&) = delete;
  RowSetBinding& operator=(const RowSetBinding&) = delete;

  [[nodiscard]] bool Bind(std::vector<BoundColumn>& columns, SQLUSMALLINT* status) {
    attached_ = true;
    if (!database_.SetRowCount(&log_, static_cast<uint32_t>(kRowSetRows)) ||
        !database_.CheckResult(
            &log_, database_.Api().SetStmtAttrW(database_.StatementHandle(), SQL_ATTR_ROW_STATUS_PTR, status, 0),
            u"SetStmtAttr", nullptr, true, true)) {
      return false;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      BoundColumn& column = columns[i];
      if (!database_.CheckResult(
              &log_,
              database_.Api().BindCol(database_.StatementHandle(), static_cast<SQLUSMALLINT>(i + 1), column.c_type,
                                      column.values.get(), column.width, column.indicators.data()),
              u"BindCol", nullptr, true, true)) {
        return false;
      }
    }
    return true;
  }

 private:
  Database& database_;
  NSquemot::GeneralLog& log_;
  bool attached_ = false;
};

BoundColumn BoundColumnFor(SqlValueKind kind) {
  BoundColumn column;
  switch (kind) {
    case SqlValueKind::kText:
      column.c_type = SQL_C_WCHAR;
      column.width = kBoundValueBytes;
      break;
    case SqlValueKind::kUtf8Text:
    case SqlValueKind::kBytes:
      column.c_type = SQL_C_BINARY;
      column.width = kBoundValueBytes;
      break;
    case SqlValueKind::kInteger:
      column.c_type = SQL_C_SBIGINT;
      column.width = sizeof(int64_t);
      break;
    case SqlValueKind::kTimestamp:
      column.c_type = SQL_C_TYPE_TIMESTAMP;
      column.width = sizeof(SQL_TIMESTAMP_STRUCT);
      break;
    case SqlValueKind::kBoolean:
      column.c_type = SQL_C_BIT;
      column.width = 1;
      break;
  }
  // Left unset: a value is read only where its indicator says it arrived.
  column.values.reset(new char[static_cast<std::size_t>(column.width) * kRowSetRows]);
  column.indicators.resize(kRowSetRows);
  return column;
}

// The attribute of the bound value of `row` in `column`, written to `row_text`
// when the value arrived whole; false, and nothing written, when it is longer
// than its bound bytes. Numbers, times and bits need no escape and go
// straight to UTF-8; `value` is the caller's room for UTF-16 text.
bool AppendBoundAttribute(std::string& row_text, const SqlRowColumn& column, const BoundColumn& bound, SQLULEN row,
                          std::u16string& value) {
  const SQLLEN indicator = bound.indicators[row];
  const char* data = bound.values.get() + static_cast<std::size_t>(bound.width) * row;
  switch (column.kind) {
    case SqlValueKind::kText:
      // A text value keeps room for the terminating zero.
      if (indicator == SQL_NO_TOTAL || indicator > bound.width - static_cast<SQLLEN>(sizeof(char16_t))) return false;
      value.clear();
      AppendPieceUnits(value, data, static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0)));
      AppendRowAttribute(row_text, column, value);
      return true;
    case SqlValueKind::kUtf8Text:
      if (indicator == SQL_NO_TOTAL || indicator > bound.width) return false;
      row_text += column.head;
      AppendUtf8AttributeValue(row_text,
                               std::string_view(data, static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0))));
      row_text.push_back('"');
      return true;
    case SqlValueKind::kBytes:
      if (indicator == SQL_NO_TOTAL || indicator > bound.width) return false;
      value.clear();
      AppendBase64(value, data, std::max<SQLLEN>(indicator, 0));
      AppendRowAttribute(row_text, column, value);
      return true;
    case SqlValueKind::kInteger: {
      int64_t number = 0;
      std::memcpy(&number, data, sizeof number);
      char text[24];
      const std::to_chars_result written = std::to_chars(text, text + sizeof text, number);
      row_text += column.head;
      row_text.append(text, written.ptr);
      row_text.push_back('"');
      return true;
    }
    case SqlValueKind::kTimestamp: {
      SQL_TIMESTAMP_STRUCT stamp{};
      std::memcpy(&stamp, data, sizeof stamp);
      value.clear();
      AppendTimestamp(value, stamp);
      AppendRowAttribute(row_text, column, value);
      return true;
    }
    case SqlValueKind::kBoolean:
      row_text += column.head;
      row_text += *data != 0 ? "1\"" : "0\"";
      return true;
  }
  return true;
}

// Every row as FOR XML RAW writes it, a row set at a time.
bool ReadXmlRowSets(Database& database, NSquemot::GeneralLog& log, const std::vector<SqlRowColumn>& columns,
                    RowPiece& piece, NSquemot::QueryResultEntry& entry) {
  std::vector<BoundColumn> bound;
  bound.reserve(columns.size());
  for (const SqlRowColumn& column : columns) bound.push_back(BoundColumnFor(column.kind));
  std::array<SQLUSMALLINT, kRowSetRows> status{};
  RowSetBinding binding(database, log);
  if (!binding.Bind(bound, status.data())) return false;
  std::u16string value;
  std::string bytes;
  std::string row;
  for (;;) {
    status.fill(SQL_ROW_NOROW);
    const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
    if (code == SQL_NO_DATA) return true;
    if (!database.CheckResult(&log, code, u"Fetch", nullptr, true, false)) return false;
    for (SQLULEN r = 0; r < kRowSetRows && status[r] != SQL_ROW_NOROW; ++r) {
      if (status[r] == SQL_ROW_ERROR) {
        (void)database.ReportError(&log, u"Fetch");
        return false;
      }
      row.assign("<row");
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (bound[i].indicators[r] == SQL_NULL_DATA || AppendBoundAttribute(row, columns[i], bound[i], r, value)) {
          continue;
        }
        // Too long for its bound bytes: the row is made current, and the
        // value is read from its start in pieces.
        bool null = false;
        if (!database.CheckResult(&log,
                                  database.Api().SetPos(database.StatementHandle(), static_cast<SQLSETPOSIROW>(r + 1),
                                                        SQL_POSITION, SQL_LOCK_NO_CHANGE),
                                  u"SetPos", nullptr, true, true) ||
            !ReadRowValue(database, log, static_cast<uint16_t>(i + 1), columns[i].kind, piece, null, value, bytes)) {
          return false;
        }
        if (!null) AppendRowAttribute(row, columns[i], value);
      }
      row += "/>";
      entry.AddChunk(row);
    }
  }
}

// The mended text as one UTF-8 chunk; `mended` and `utf8` are the caller's
// reused room.
void StoreMendedChunk(XmlNameEscapeMender& mender, std::u16string_view text, std::u16string& mended, std::string& utf8,
                      NSquemot::QueryResultEntry& entry) {
  mended.clear();
  mender.Mend(text, mended);
  if (mended.empty()) return;
  utf8.clear();
  NSquemot::AppendUtf8(utf8, mended);
  entry.AddChunk(utf8);
}

}  // namespace

bool ReadResultRows(Database& database, NSquemot::GeneralLog& log, RowForm form, NSquemot::QueryResultEntry& entry) {
  std::vector<SqlRowColumn> columns;
  if (form == RowForm::kXmlRows && !DescribeRowColumns(database, log, columns)) return false;
  RowPiece piece{};
  if (form == RowForm::kXmlRows && !columns.empty() && database.Api().SetPos != nullptr) {
    return ReadXmlRowSets(database, log, columns, piece, entry);
  }
  XmlNameEscapeMender mender;
  std::u16string value;
  std::u16string mended;
  std::string bytes;
  std::string utf8;
  for (;;) {
    const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
    if (code == SQL_NO_DATA) break;
    if (!database.CheckResult(&log, code, u"Fetch", nullptr, true, false)) return false;
    bool null = false;
    switch (form) {
      case RowForm::kColumnPieces:
        if (!ReadValuePieces(database, log, 1, SQL_C_WCHAR, piece, null, [&](const char* data, std::size_t length) {
              value.clear();
              AppendPieceUnits(value, data, length);
              StoreMendedChunk(mender, value, mended, utf8, entry);
            })) {
          return false;
        }
        break;
      case RowForm::kFirstColumn:
        if (!ReadRowValue(database, log, 1, SqlValueKind::kText, piece, null, value, bytes)) return false;
        StoreMendedChunk(mender, value, mended, utf8, entry);
        break;
      case RowForm::kXmlRows:
        utf8.assign("<row");
        for (std::size_t i = 0; i < columns.size(); ++i) {
          if (!ReadRowValue(database, log, static_cast<uint16_t>(i + 1), columns[i].kind, piece, null, value, bytes)) {
            return false;
          }
          if (!null) AppendRowAttribute(utf8, columns[i], value);
        }
        utf8 += "/>";
        entry.AddChunk(utf8);
        break;
    }
  }
  mended.clear();
  mender.Finish(mended);
  if (!mended.empty()) entry.AddChunk(NSquemot::ToUtf8(mended));
  return true;
}

}  // namespace vantorel

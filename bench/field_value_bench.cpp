// Field values on their hot paths.
//
// Parse and ToText of each inline type (num-key, scaled number, date, time,
// datetime, bool) beside a loop of std::from_chars/std::to_chars over the
// same fields, in alternating batches, reporting both rates, the values'
// share of the reference and the allocations per parse and print (none
// expected once the output string has its capacity), counted through both
// operator new and malloc, which Qt's strings use.
//
// On the private PostgreSQL cluster: 10 000 rows of a table with one column
// of every declared type, fetched through BindColumn and ReadDeferred, beside
// the same fetch with the columns bound through Database::BindCol and the
// long ones read with plain SQLGetData, and beside libpq's PQexecParams;
// reported as rows per second and the values' share of the plain fetch.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlext.h>

#include <QString>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "counting_allocator.h"
#include "counting_malloc.h"
#include "database/database.h"
#include "definitions/columns/column_definition.h"
#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/field_value_types.h"
#include "documents/node_record.h"
#include "documents/typed_field_value.h"
#include "foundation/log/general_log.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

using Clock = std::chrono::steady_clock;

// Operations per timed half of an iteration; a batch this long spreads the cost of reading the
// clock over 1000 of them.
constexpr int kBatch = 1000;
// Both the number of rows inserted and the number each fetch has to return to count as successful.
constexpr int kRows = 10000;
constexpr int kRounds = 3;

// Accepts and discards every entry, so that the definitions get the log they require while no log
// output enters the timings.
class SilentLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// A document type whose root takes one field per column the bench needs.
class Model {
 public:
  // The initialisers depend on the order of the members: the settings take the log, the context
  // takes both, and the type takes the context. The record is made in the body because it needs
  // the root array, which does not exist until then.
  Model()
      : settings_(SettingsSource{&log_, "/nonexistent-vantorel-bench/", "absent", false}),
        context_(settings_, log_),
        type_(std::make_unique<DocumentType>(context_, u"bench", 0, false, false)) {
    context_.set_role_count(1);
    type_->root_array = std::make_unique<ArrayDefinition>(log_, 1, *type_, u"rt_bench", nullptr);
    record_ = std::make_unique<ItemRecord>(nullptr, *type_->root_array, nullptr);
  }
  // Adds a nullable field to the root array and returns a reference that stays good while the
  // Model lives, since the array owns the field through a pointer. Names come from the id: 100 %
  // 26 = 22 gives "cw", and 104 wraps round to "ca". They are unique for 26 fields in a row, which
  // matters because MakeTable uses them as column names.
  DataFieldDefinition& Field(uint8_t type, uint32_t length = 0, uint16_t scale = 0) {
    const uint32_t id = next_id_++;
    auto field = std::make_unique<DataFieldDefinition>(log_, id, *type_->root_array,
                                                       u"c" + std::u16string(1, static_cast<char16_t>(u'a' + id % 26)));
    field->data_type = type;
    field->length = length;
    field->scale = scale;
    field->option_flags |= option_flag::kNullable;
    DataFieldDefinition& added = *field;
    type_->root_array->fields[id] = std::move(field);
    return added;
  }
  ItemRecord& record() { return *record_; }

 private:
  SilentLog log_;
  ServerSettings settings_;
  DefinitionContext context_;
  std::unique_ptr<DocumentType> type_;
  std::unique_ptr<ItemRecord> record_;
  uint32_t next_id_ = 100;
};

// The reference: the same field read with from_chars and written with
// to_chars into a stack buffer.
struct Reference {
  uint8_t type;
  bool (*run)(std::string_view text, std::array<char, 64>& out);
};

// from_chars reports both text that is no number and a value beyond 64 bits as an error, and
// either makes this return false.
bool ReferenceInteger(std::string_view text, std::array<char, 64>& out) {
  int64_t value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return false;
  return std::to_chars(out.data(), out.data() + out.size(), value).ec == std::errc();
}

bool ReferenceDouble(std::string_view text, std::array<char, 64>& out) {
  double value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return false;
  // Three fixed decimals match the scale of the ScaledNumber case, so 12345.678 comes back as the
  // same text.
  return std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, 3).ec == std::errc();
}

// Reads the numbers between separators and writes them back.
bool ReferenceParts(std::string_view text, std::array<char, 64>& out) {
  std::array<uint32_t, 8> parts{};
  size_t count = 0;
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end && count < parts.size()) {
    const auto [stop, error] = std::from_chars(at, end, parts[count]);
    if (error != std::errc()) return false;
    ++count;
    // Steps over one separator of any kind. After the last number this lands beyond `end`, which
    // is why the loop tests for less than and not for inequality.
    at = stop + 1;
  }
  char* write = out.data();
  for (size_t i = 0; i < count; ++i) {
    write = std::to_chars(write, out.data() + out.size() - 1, parts[i]).ptr;
    *write++ = '-';
  }
  return count > 0;
}

// The words a bool reads, in either case, refusing any other, and the word
// written back.
bool ReferenceBool(std::string_view text, std::array<char, 64>& out) {
  const auto is_word = [text](std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      // Folds A to Z by arithmetic, so the locale plays no part, as it would with tolower.
      const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
      if (c != word[i]) return false;
    }
    return true;
  };
  bool value = false;
  if (text == "1" || text == "0") {
    value = text == "1";
  } else if (text.size() == 4 && is_word("true")) {
    value = true;
  } else if (!is_word("false")) {
    return false;
  }
  const std::string_view word = value ? "true" : "false";
  std::memcpy(out.data(), word.data(), word.size());
  return true;
}

// Allocations so far, through operator new or, where counted, malloc (which
// operator new calls, so each counts once there).
size_t AllocationsSoFar() {
  return bench_support::kCountsMalloc ? bench_support::malloc_count.load() : bench_support::allocation_count.load();
}

// `text` and `narrow` have to spell the same characters, since the value parses the first and the
// reference function the second; otherwise the two rates would describe different work.
struct InlineCase {
  const char* name;
  uint8_t type;
  uint16_t scale;
  std::u16string text;
  std::string narrow;
  bool (*reference)(std::string_view, std::array<char, 64>&);
};

// Each iteration times one batch through the value and then one through the reference, so a change
// in machine speed during the run affects both sides. The field, the value and the output string
// are made once, before the loop.
void BM_ParseAndPrint(benchmark::State& state, const InlineCase& c) {
  Model model;
  DataFieldDefinition& field = model.Field(c.type, 12, c.scale);
  TypedFieldValue value(field, model.record());
  QString out;
  // Without this room the first ToText would have to allocate, and one allocation is enough to
  // fail the benchmark below. The longest case text has 23 characters.
  out.reserve(64);
  std::array<char, 64> buffer{};
  // Made once, as the reference's text is: building it in the loop would
  // time the benchmark's own conversion.
  const std::optional<std::u16string_view> text = c.text;
  double value_seconds = 0;
  double reference_seconds = 0;
  size_t allocations = 0;
  for (auto _ : state) {
    // The counter is a running total, so only the difference across the batch means anything. The
    // first batch counts as well; there is no warm-up.
    const size_t before = AllocationsSoFar();
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!value.Parse(text)) {
        state.SkipWithError("the text does not parse");
        return;
      }
      value.ToText(out);
      benchmark::DoNotOptimize(out.constData());
    }
    const auto middle = Clock::now();
    // Taken before the reference loop, so that an allocation there is not charged to the value.
    allocations += AllocationsSoFar() - before;
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(c.reference(c.narrow, buffer));
      benchmark::DoNotOptimize(buffer.data());
    }
    const auto end = Clock::now();
    value_seconds += std::chrono::duration<double>(middle - start).count();
    reference_seconds += std::chrono::duration<double>(end - middle).count();
  }
  const double operations = static_cast<double>(state.iterations()) * kBatch;
  state.counters["value_per_s"] = operations / value_seconds;
  state.counters["reference_per_s"] = operations / reference_seconds;
  // The quotient of the two rates, from which the operations cancel out: 0.2 s for the values
  // against 0.1 s for the reference gives 0.5, half the reference's speed.
  state.counters["share"] = reference_seconds / value_seconds;
  state.counters["allocs_per_op"] = static_cast<double>(allocations) / operations;
  // Turns the expectation into a check: a single allocation in the whole run reports the case as
  // an error.
  if (allocations != 0) state.SkipWithError("parsing and printing allocated");
}

// ---- the live fetch ----

struct LiveTable {
  // The pointers refer to fields owned by the Model, which therefore has to outlive this. Their
  // order is the column order of the SELECT, so entry i is result column i + 1.
  std::vector<DataFieldDefinition*> fields;
  std::u16string select;
  std::string select_narrow;
};

const char16_t kTable[] = u"field_value_bench";

// Resets the statement first because the fetches run on it too, and ODBC refuses to execute on a
// statement whose cursor is still open. False means that either step failed.
bool Exec(Database& db, const std::u16string& sql) {
  return db.ResetStatement(nullptr, false) && db.ExecDirect(nullptr, sql.c_str());
}

// Builds the CREATE, INSERT and SELECT texts in one loop over the columns, so that position i
// means the same column in all three, and then runs the first two.
bool MakeTable(Database& db, Model& model, LiveTable& table) {
  struct Column {
    uint8_t type;
    uint32_t length;
    uint16_t scale;
    const char16_t* fill;  // the SQL expression over g
  };
  // The long text and binary columns stand last because ODBC promises SQLGetData only for columns
  // after the last bound one, read in ascending order. The fillers fit their types: an md5 is 32
  // hex digits and so fills the 16 bytes of kSizedBin, four of them make 64 bytes for kBin, and
  // 10000 seconds after 10:00 is 12:46:40, still the same day.
  const Column columns[] = {
      {data_type::kNumKey, 0, 0, u"g"},
      {data_type::kChar, 10, 0, u"'abc'"},
      {data_type::kVarc, 40, 0, u"'row ' || g"},
      {data_type::kDate, 0, 0, u"TIMESTAMP '2024-01-01' + g * INTERVAL '1 day'"},
      {data_type::kTime, 0, 0, u"TIMESTAMP '1900-01-01 10:00' + g * INTERVAL '1 second'"},
      {data_type::kNumb, 12, 3, u"g * 1.5"},
      {data_type::kCurr, 10, 0, u"g"},
      {data_type::kBool, 0, 0, u"g % 2 = 0"},
      {data_type::kImag, 260, 0, u"'images/' || g || '.png'"},
      {data_type::kFile, 260, 0, u"'files/000000001/000000002/' || g || '.pdf'"},
      {data_type::kDateTime, 0, 0, u"TIMESTAMP '2024-01-01 12:00:00.250' + g * INTERVAL '1 minute'"},
      {data_type::kSizedBin, 16, 0, u"decode(md5(g::text), 'hex')"},
      {data_type::kText, 0, 0, u"repeat('text ', 20) || g"},
      {data_type::kBin, 0, 0, u"decode(repeat(md5(g::text), 4), 'hex')"},
  };
  ColumnSettings settings;
  settings.main_dialect = kDialectPostgreSql;
  std::u16string create = u"CREATE TABLE " + std::u16string(kTable) + u" (";
  std::u16string insert = u"INSERT INTO " + std::u16string(kTable) + u" SELECT ";
  table.select = u"SELECT ";
  for (size_t i = 0; i < std::size(columns); ++i) {
    DataFieldDefinition& field = model.Field(columns[i].type, columns[i].length, columns[i].scale);
    table.fields.push_back(&field);
    if (i != 0) {
      create += u", ";
      insert += u", ";
      table.select += u", ";
    }
    // The column type comes from the product's own definition code, so the table has the types
    // that the fields expect; a field it refuses ends the preparation.
    if (!AppendColumnDefinition(field, settings, kDialectPostgreSql, create)) return false;
    insert += columns[i].fill;
    table.select += field.Name();
  }
  create += u")";
  insert += u" FROM generate_series(1, " + NSquemot::ToUtf16(std::to_string(kRows)) + u") g";
  table.select += u" FROM " + std::u16string(kTable);
  table.select_narrow = NSquemot::ToUtf8(table.select);
  // The DROP clears a table left by an interrupted run, and the final reset leaves the statement
  // ready for the first fetch.
  return Exec(db, u"DROP TABLE IF EXISTS " + std::u16string(kTable)) && Exec(db, create) && Exec(db, insert) &&
         db.ResetStatement(nullptr, false);
}

// The values' side: bound once, the long columns read after each fetch.
bool FetchThroughValues(Database& db, Model& model, const LiveTable& table) {
  std::vector<std::unique_ptr<TypedFieldValue>> values;
  for (DataFieldDefinition* field : table.fields)
    values.push_back(std::make_unique<TypedFieldValue>(*field, model.record()));
  if (!Exec(db, table.select)) return false;
  std::vector<TypedFieldValue*> deferred;
  for (size_t i = 0; i < values.size(); ++i) {
    // ODBC counts columns from 1, so entry 0 binds column 1. Values that cannot be bound are added
    // to `deferred` for reading after each fetch.
    if (!values[i]->BindColumn(db, static_cast<uint16_t>(i + 1), deferred, nullptr)) return false;
  }
  const std::vector<TypedFieldValue*> long_values = deferred;
  std::vector<uint16_t> long_columns;
  for (size_t i = 0; i < values.size(); ++i) {
    // Pairs with long_values by position, which holds only while BindColumn defers exactly the
    // types from kText upward, in column order. Here the result is columns 13 and 14.
    if (values[i]->field().DataType() >= data_type::kText) long_columns.push_back(static_cast<uint16_t>(i + 1));
  }
  int rows = 0;
  while (db.Fetch(nullptr)) {
    for (auto& value : values) value->FinishFetch();
    // The length indicator carries the column number into ReadDeferred, so it is written again
    // before every read, not just once before the loop.
    for (size_t i = 0; i < long_values.size(); ++i) {
      *long_values[i]->LengthIndicator() = long_columns[i];
      if (!long_values[i]->ReadDeferred(db, nullptr)) return false;
    }
    benchmark::DoNotOptimize(values.data());
    ++rows;
  }
  // Fetch returns false at the end of the rows and on an error alike; the count tells the two
  // apart.
  return rows == kRows;
}

// The plain side: the same buffers bound through Database::BindCol, the long
// columns read with SQLGetData into growing buffers.
bool FetchPlain(Database& db, const LiveTable& table) {
  struct Bound {
    std::vector<unsigned char> buffer;
    SQLLEN indicator = 0;
    SQLSMALLINT c_type = 0;
    bool deferred = false;
  };
  // Sized once and never grown, because binding gives the driver the addresses of each indicator
  // and buffer, and a reallocation would leave it writing to freed memory.
  std::vector<Bound> bound(table.fields.size());
  if (!Exec(db, table.select)) return false;
  for (size_t i = 0; i < table.fields.size(); ++i) {
    const DataFieldDefinition& field = *table.fields[i];
    const uint8_t type = field.DataType();
    Bound& column = bound[i];
    if (type == data_type::kText || type == data_type::kBin) {
      // A long column is left unbound, so its buffer may be resized between rows.
      column.deferred = true;
      column.c_type = type == data_type::kText ? SQL_C_WCHAR : SQL_C_BINARY;
      continue;
    }
    // Enough for every fixed-size type below: the timestamp structure is the largest at 16 bytes,
    // a double or a 64-bit integer takes 8.
    size_t size = 16;
    if (IsCharLike(type)) {
      column.c_type = SQL_C_WCHAR;
      // Two bytes for each UTF-16 unit and one more unit for the terminator: a length of 40 gives
      // 82 bytes.
      size = 2 * (static_cast<size_t>(field.Length()) + 1);
    } else if (type == data_type::kSizedBin) {
      column.c_type = SQL_C_BINARY;
      size = field.Length();
    } else if (IsScaledNumber(type, field.Scale())) {
      column.c_type = SQL_C_DOUBLE;
    } else if (IsWholeNumber(type, field.Scale())) {
      column.c_type = SQL_C_SBIGINT;
    } else if (type == data_type::kDate) {
      column.c_type = SQL_C_TYPE_DATE;
    } else if (type == data_type::kBool) {
      column.c_type = SQL_C_BIT;
    } else {
      // The time column is fetched as a full timestamp, just like the datetime.
      column.c_type = SQL_C_TYPE_TIMESTAMP;
    }
    column.buffer.resize(size);
    if (!db.BindCol(nullptr, static_cast<uint16_t>(i + 1), column.c_type, column.buffer.data(),
                    static_cast<int32_t>(size), &column.indicator)) {
      return false;
    }
  }
  int rows = 0;
  while (db.Fetch(nullptr)) {
    for (size_t i = 0; i < bound.size(); ++i) {
      Bound& column = bound[i];
      if (!column.deferred) continue;
      unsigned char probe[2];
      SQLLEN total = 0;
      // A read with a buffer length of 0 asks only for the size. The driver answers it with
      // success-with-info because the data did not fit, which SQL_SUCCEEDED accepts, and the data
      // remains to be read by the second call.
      if (!SQL_SUCCEEDED(db.Api().GetData(db.StatementHandle(), static_cast<SQLUSMALLINT>(i + 1), column.c_type, probe,
                                          0, &total))) {
        return false;
      }
      // Null arrives as a negative indicator and an empty value as 0; neither has anything to
      // read.
      if (total <= 0) continue;
      // The two extra bytes hold the UTF-16 terminator. For g = 7 the text is 101 characters, so
      // 202 bytes are reported and 204 provided; the binary column does not need them.
      const size_t size = static_cast<size_t>(total) + 2;
      // Buffers only grow, so after the longest value has been seen no later row allocates.
      if (column.buffer.size() < size) column.buffer.resize(size);
      if (!SQL_SUCCEEDED(db.Api().GetData(db.StatementHandle(), static_cast<SQLUSMALLINT>(i + 1), column.c_type,
                                          column.buffer.data(), static_cast<SQLLEN>(size), &column.indicator))) {
        return false;
      }
    }
    benchmark::DoNotOptimize(bound.data());
    ++rows;
  }
  return rows == kRows;
}

// PQexecParams holds the complete result in memory before it returns, so the loop measures access
// to values already received, in text format. Those pointers belong to the result and end with
// PQclear, which is reached on failure too.
bool FetchLibpq(PGconn* connection, const LiveTable& table) {
  PGresult* result = PQexecParams(connection, table.select_narrow.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == kRows;
  const int columns = PQnfields(result);
  size_t bytes = 0;
  for (int row = 0; ok && row < kRows; ++row) {
    for (int column = 0; column < columns; ++column) {
      benchmark::DoNotOptimize(PQgetvalue(result, row, column));
      bytes += static_cast<size_t>(PQgetlength(result, row, column));
    }
  }
  benchmark::DoNotOptimize(bytes);
  PQclear(result);
  return ok;
}

// Runs the three ways of fetching over the same table, each on a connection of its own. Connecting
// and filling the table happen before the loop and are not in any of the reported rates.
void BM_FetchEveryType(benchmark::State& state) {
  BenchClusterParams cluster;
  Database values_db;
  Database plain_db;
  if (!values_db.Connect(cluster.params, u"postgres") || !plain_db.Connect(cluster.params, u"postgres")) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  PGconn* libpq = PQconnectdb(LibpqConnInfo(*FindBenchCluster()).c_str());
  if (PQstatus(libpq) != CONNECTION_OK) {
    // A connection object exists even when connecting failed and has to be released, so each early
    // return from here on calls PQfinish.
    PQfinish(libpq);
    state.SkipWithError("cannot connect through libpq");
    return;
  }
  Model model;
  LiveTable table;
  if (!MakeTable(values_db, model, table)) {
    PQfinish(libpq);
    state.SkipWithError("cannot make the table");
    return;
  }
  double values_seconds = 0;
  double plain_seconds = 0;
  double libpq_seconds = 0;
  for (auto _ : state) {
    // The three fetches take turns in every round, so a slow spell of the machine is less likely
    // to fall on one of them alone.
    for (int round = 0; round < kRounds; ++round) {
      const auto start = Clock::now();
      const bool through_values = FetchThroughValues(values_db, model, table);
      const auto middle = Clock::now();
      const bool plain = FetchPlain(plain_db, table);
      const auto after_plain = Clock::now();
      const bool through_libpq = FetchLibpq(libpq, table);
      const auto end = Clock::now();
      // Checked before the times are added, so a failed round contributes to none of the sums. The
      // break leaves only the rounds; the skip ends the outer loop.
      if (!through_values || !plain || !through_libpq) {
        state.SkipWithError("a fetch failed");
        break;
      }
      values_seconds += std::chrono::duration<double>(middle - start).count();
      plain_seconds += std::chrono::duration<double>(after_plain - middle).count();
      libpq_seconds += std::chrono::duration<double>(end - after_plain).count();
    }
  }
  // One iteration of three rounds makes 30000 rows for each way of fetching.
  const double rows = static_cast<double>(state.iterations()) * kRounds * kRows;
  state.counters["values_rows_per_s"] = rows / values_seconds;
  state.counters["plain_rows_per_s"] = rows / plain_seconds;
  state.counters["libpq_rows_per_s"] = rows / libpq_seconds;
  state.counters["share_of_plain"] = plain_seconds / values_seconds;
  (void)Exec(values_db, u"DROP TABLE IF EXISTS " + std::u16string(kTable));
  PQfinish(libpq);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  using vantorel::InlineCase;
  benchmark::Initialize(&argc, argv);
  // Static because the registered lambdas keep references to these entries and run later, from
  // RunSpecifiedBenchmarks.
  static const InlineCase kCases[] = {
      {"NumKey", vantorel::data_type::kNumKey, 0, u"1234567890", "1234567890", vantorel::ReferenceInteger},
      {"ScaledNumber", vantorel::data_type::kNumb, 3, u"12345.678", "12345.678", vantorel::ReferenceDouble},
      {"Date", vantorel::data_type::kDate, 0, u"2024-02-29", "2024-02-29", vantorel::ReferenceParts},
      {"Time", vantorel::data_type::kTime, 0, u"13:05:10.250", "13:05:10.250", vantorel::ReferenceParts},
      {"DateTime", vantorel::data_type::kDateTime, 0, u"2024-02-29T13:05:10.250", "2024-02-29T13:05:10.250",
       vantorel::ReferenceParts},
      {"Bool", vantorel::data_type::kBool, 0, u"true", "true", vantorel::ReferenceBool},
  };
  for (const InlineCase& c : kCases) {
    benchmark::RegisterBenchmark((std::string("ParseAndPrint/") + c.name).c_str(),
                                 [&c](benchmark::State& state) { vantorel::BM_ParseAndPrint(state, c); });
  }
  // Parsing and printing need no server, so those cases run either way; only the fetch depends on
  // a cluster.
  const bool live = vantorel::FindBenchCluster() != nullptr;
  if (live) {
    if (!vantorel::PrepareProcessOdbcEnvironment()) {
      std::fprintf(stderr, "field_value_bench: cannot prepare the ODBC environment\n");
      return 1;
    }
    // One iteration already holds three rounds, and fixing the count keeps the library from
    // calling the function repeatedly, which would build the table each time.
    benchmark::RegisterBenchmark("Fetch10000RowsOfEveryType", vantorel::BM_FetchEveryType)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Decided only after the inline cases have run. The ODBC environment was not prepared on this
  // path, so there is nothing to release.
  if (!live) return vantorel::ExitWithoutCluster("field_value_bench");
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

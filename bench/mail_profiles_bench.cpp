// The mail-synchronisation service's profile read on the private PostgreSQL
// cluster, against its yardstick on the same connection:
//   LoadProfiles   ReadMailProfiles of 500 live profiles with 10 folder rows
//                  each through prgetprofiles, with the canonical
//                  definitions' widths, into the rows the accounts are made
//                  from;
//   PlainSelects   the same two row sets by two plain SELECTs, block-fetched
//                  column-wise into buffers of the same widths (goal: the
//                  read takes at most 1.5 times as long).
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "canonical/canonical_folder.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "foundation/text/utf.h"
#include "mail/service/mail_profile_read.h"
#include "smoke.h"
#include "system_procedures/system_procedure_fixture.h"

namespace vantorel {
namespace {

// Both benchmarks treat this as the exact number of profiles to be read, and any other count as a
// failure. PrepareProfileBench therefore has to insert exactly this many, none of them deleted or
// archived.
const int kProfileBenchProfiles = bench_support::Sized(500, 20);
constexpr int kProfileBenchFolders = 10;
const int kProfileBenchReads = bench_support::Sized(100, 2);
constexpr char16_t kProfileBenchDatabase[] = u"vt_mail_profiles_bench";

std::u16string ProfileBenchDropText() {
  return std::u16string(u"DROP DATABASE IF EXISTS ") + kProfileBenchDatabase + u" WITH (FORCE)";
}

// Decimal digits for splicing a count into SQL text.
std::u16string Number(int value) { return NSquemot::ToUtf16(std::to_string(value)); }

// The two profile tables with the canonical types, the profiles and their
// folder rows, and prgetprofiles as the generator writes it for PostgreSQL.
bool PrepareProfileBench() {
  BenchClusterParams cluster;
  Database admin(cluster.params, nullptr);
  (void)admin.ExecDirect(nullptr, ProfileBenchDropText().c_str());  // a leftover makes the CREATE below fail
  if (!admin.IsConnected() ||
      !admin.ExecDirect(nullptr, (std::u16string(u"CREATE DATABASE ") + kProfileBenchDatabase).c_str())) {
    return false;
  }
  Database db(cluster.params, kProfileBenchDatabase);
  // The statement is reset after each command so that the next can run on the same one; a failed
  // reset counts as a failed command.
  auto run = [&db](const std::u16string& sql) {
    return db.ExecDirect(nullptr, sql.c_str()) && db.ResetStatement(nullptr, false);
  };
  const std::u16string profiles = Number(kProfileBenchProfiles);
  // Folder row g belongs to profile (g - 1) / 10 + 1 in integer division: rows 1 to 10 go to
  // profile 1, rows 11 to 20 to profile 2, and row 5000 to profile 500, so each profile has
  // exactly ten. The first row of each ten has g % 10 = 1 and is the one mapped as 'inbox'. The
  // two ANALYZE commands come last, so that the planner has statistics on the filled tables before
  // anything is timed.
  if (!db.IsConnected() ||
      !run(u"CREATE TABLE rt_xmlpr (pdk bigint PRIMARY KEY, hdr_prfnm varchar(100), hdr_sndnm varchar(100), "
           u"hdr_frmadd varchar(200), hdr_mlusr bigint, smtp_srvr varchar(200), smtp_port numeric(5), smtp_usrid "
           u"varchar(100), smtp_pssw varchar(100), smtp_scp varchar(200), smtp_sgnn varchar(32), fdk1 bigint, "
           u"imap_srvr varchar(200), imap_port numeric(5), imap_usrid varchar(100), imap_pssw varchar(100), "
           u"imap_scp varchar(200), imap_sgnn varchar(32), fdk2 bigint, imap_mxnmoflg numeric(5), imap_mlinpr "
           u"numeric(5), imap_grnl numeric(5), imap_avdund boolean, mthd_new varchar(50), mthd_chng varchar(50), "
           u"mthd_dlt varchar(50), fldr_ngtlst boolean, sntstt_psscnt boolean, sntstt_pssfll boolean, "
           u"sntstt_pssatt boolean, sntstt_avdfl boolean, xc_del boolean, xc_arch boolean)") ||
      !run(u"CREATE TABLE rt_xmlpr_fldr_fldr (psk bigint PRIMARY KEY, tak bigint NOT NULL, tdk bigint NOT NULL, "
           u"__deleted__ boolean NOT NULL DEFAULT false, mpptp varchar(50), fldr varchar(200), dsct boolean, prfr "
           u"boolean, rcprf boolean, stsn boolean, rcstsn boolean)") ||
      !run(u"CREATE INDEX ci_xmlpr_fldr_fldr_tdk ON rt_xmlpr_fldr_fldr (tdk)") ||
      !run(u"INSERT INTO rt_xmlpr SELECT g, 'Profile ' || g, 'Sender ' || g, 'sender' || g || '@example.test', g, "
           u"'smtp.example.test', 587, 'user' || g, 'password' || g, 'https://mail.example.test/.default', "
           u"'STLS LOGIN', NULL, 'imap.example.test', 993, 'user' || g, 'password' || g, NULL, 'SSL', NULL, 0, 0, "
           u"100, false, 'mail_new', 'mail_changed', 'mail_deleted', false, true, false, true, false, false, false "
           u"FROM generate_series(1, " +
           profiles + u") g") ||
      !run(u"INSERT INTO rt_xmlpr_fldr_fldr SELECT g, (g - 1) / " + Number(kProfileBenchFolders) + u" + 1, (g - 1) / " +
           Number(kProfileBenchFolders) +
           u" + 1, false, CASE WHEN g % 10 = 1 THEN 'inbox' ELSE '' END, 'Folder ' || g, " +
           u"g % 2 = 0, false, false, g % 3 = 0, false FROM generate_series(1, " +
           Number(kProfileBenchProfiles * kProfileBenchFolders) + u") g") ||
      !run(u"ANALYZE rt_xmlpr") || !run(u"ANALYZE rt_xmlpr_fldr_fldr")) {
    return false;
  }
  test_support::SystemProcedureModel model;
  if (!model.Generate(kDialectPostgreSql)) return false;
  // Created last, when the tables it reads are in place.
  return run(test_support::CreateText(model.MainProcedures(), u"prgetprofiles"));
}

// The canonical definitions, loaded and checked once.
DefinitionContext& BenchDefinitions() {
  // The load happens on the first call only. The object is never deleted, so the returned
  // reference stays valid until the process ends. A failed load prints a message and still hands
  // back the context.
  static test_support::CanonicalLoad* load = [] {
    auto* made = new test_support::CanonicalLoad();
    if (!made->Load() || !made->context().ValidateDocumentTypes(made->log())) {
      std::fprintf(stderr, "mail_profiles_bench: the canonical definitions do not load\n");
    }
    return made;
  }();
  return load->context();
}

void BM_LoadProfiles(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db(cluster.params, kProfileBenchDatabase);
  // Fetched before the loop, so loading the definitions is not part of the measured time.
  DefinitionContext& definitions = BenchDefinitions();
  for (auto _ : state) {
    // A new set for each iteration: building and freeing the rows is measured too, as the buffers
    // are in BM_PlainSelects.
    MailProfileSet set;
    // The order of the tests matters: FoldersOf(0) is reached only once the set is known to hold
    // the expected profiles, and so is not empty. Only the first profile's folders are counted.
    if (!ReadMailProfiles(db, nullptr, definitions, set) ||
        set.size() != static_cast<std::size_t>(kProfileBenchProfiles) ||
        set.FoldersOf(0).size() != static_cast<std::size_t>(kProfileBenchFolders)) {
      state.SkipWithError("the profile read failed");
      break;
    }
  }
}

// One column of the yardstick's buffers: `rows` values of `element` bytes.
struct PlainColumn {
  std::int16_t c_type;
  // Also the distance between two values: with column-wise binding ODBC writes row r at r *
  // element.
  std::size_t element;
  std::vector<unsigned char> data;
  // One entry per row, in which ODBC stores the length of the value or SQL_NULL_DATA.
  std::vector<SQLLEN> indicators;
};

// The columns of `c_types` with `widths` (characters of a text), for `rows`.
std::vector<PlainColumn> PlainColumns(const std::vector<std::int16_t>& c_types, const std::vector<std::size_t>& widths,
                                      std::size_t rows) {
  std::vector<PlainColumn> columns;
  for (std::size_t i = 0; i < c_types.size(); ++i) {
    // Eight bytes suit SQL_C_SBIGINT, the one type used here that has no line of its own below. A
    // new C type of another size needs its own line, or the rows would be written at the wrong
    // distance.
    std::size_t element = 8;
    // Two bytes per character and one more for the terminator: a width of 100 gives (100 + 1) * 2
    // = 202 bytes, and 500 rows of it take 101000.
    if (c_types[i] == SQL_C_WCHAR) element = (widths[i] + 1) * 2;
    if (c_types[i] == SQL_C_CHAR) element = widths[i] + 1;
    if (c_types[i] == SQL_C_USHORT) element = 2;
    if (c_types[i] == SQL_C_UTINYINT || c_types[i] == SQL_C_BIT) element = 1;
    columns.push_back({c_types[i], element, std::vector<unsigned char>(element * rows), std::vector<SQLLEN>(rows)});
  }
  return columns;
}

// Executes `sql` and takes the whole result in one block fetch into `columns`. `rows` is at once
// the size of the block, the capacity the buffers must have and the count expected, so a shorter
// result makes the read fail. The buffers must stay in place until the statement is reset, because
// the driver writes straight into them.
bool PlainRead(Database& db, const char16_t* sql, std::vector<PlainColumn>& columns, std::size_t rows) {
  std::vector<SQLUSMALLINT> statuses(rows);
  SQLULEN fetched = 0;
  bool ok = db.ExecDirect(nullptr, sql) && db.SetRowCount(nullptr, static_cast<std::uint32_t>(rows));
  for (std::size_t i = 0; ok && i < columns.size(); ++i) {
    // ODBC numbers result columns from 1, hence i + 1. The loop ends at the first column that
    // cannot be bound.
    ok = db.BindCol(nullptr, static_cast<std::uint16_t>(i + 1), columns[i].c_type, columns[i].data.data(),
                    static_cast<std::int32_t>(columns[i].element), columns[i].indicators.data());
  }
  ok = ok && db.EFetch(nullptr, 0, &fetched, statuses.data());
  // The reset stands first so that it also runs after a failure; the next PlainRead uses the same
  // statement and must not find the old bindings or row count.
  return db.ResetStatement(nullptr, false) && ok && fetched == rows;
}

void BM_PlainSelects(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db(cluster.params, kProfileBenchDatabase);
  const auto profiles = static_cast<std::size_t>(kProfileBenchProfiles);
  // 500 profiles with 10 folder rows each make 5000.
  const std::size_t folders = profiles * kProfileBenchFolders;
  constexpr std::int16_t kBig = SQL_C_SBIGINT;
  constexpr std::int16_t kWide = SQL_C_WCHAR;
  constexpr std::int16_t kNarrow = SQL_C_CHAR;
  constexpr std::int16_t kShort = SQL_C_USHORT;
  constexpr std::int16_t kTiny = SQL_C_UTINYINT;
  constexpr std::int16_t kBit = SQL_C_BIT;
  // Types and widths go by position: entry i describes column i + 1 of the SELECT below, so the 31
  // entries of both lists and the select list must change together. The ninth, for example, is
  // smtp_scp, narrow with a width of 200, which takes 201 bytes per row.
  const std::vector<std::int16_t> profile_types = {kBig,    kWide,   kWide, kShort, kWide,  kWide,  kWide, kBig,
                                                   kNarrow, kWide,   kWide, kWide,  kShort, kWide,  kWide, kWide,
                                                   kBig,    kNarrow, kBig,  kWide,  kWide,  kWide,  kBit,  kTiny,
                                                   kTiny,   kBit,    kBit,  kBit,   kBit,   kShort, kBit};
  // Widths count characters and matter only for the two text types; PlainColumns ignores the 0
  // given for the others.
  const std::vector<std::size_t> profile_widths = {0,   100, 200, 0,   32,  100, 100, 0, 200, 100, 200,
                                                   200, 0,   32,  100, 100, 0,   200, 0, 50,  50,  50,
                                                   0,   0,   0,   0,   0,   0,   0,   0, 0};
  const std::vector<std::int16_t> folder_types = {kBig, kWide, kWide, kBit, kBit, kBit, kBit, kBit};
  const std::vector<std::size_t> folder_widths = {0, 200, 50, 0, 0, 0, 0, 0};
  for (auto _ : state) {
    // Allocated inside the loop on purpose of comparison: BM_LoadProfiles also builds its rows
    // anew in each iteration.
    std::vector<PlainColumn> profile_columns = PlainColumns(profile_types, profile_widths, profiles);
    std::vector<PlainColumn> folder_columns = PlainColumns(folder_types, folder_widths, folders);
    // The folder rows are read only if the profiles were. The filters on xc_del, xc_arch and
    // __deleted__ drop nothing from the prepared data, so the results have exactly `profiles` and
    // `folders` rows, as PlainRead requires.
    if (!PlainRead(db,
                   u"SELECT p.pdk, p.hdr_prfnm, p.smtp_srvr, p.smtp_port, p.smtp_sgnn, p.smtp_usrid, p.smtp_pssw, "
                   u"p.fdk1, p.smtp_scp, p.hdr_sndnm, p.hdr_frmadd, p.imap_srvr, p.imap_port, p.imap_sgnn, "
                   u"p.imap_usrid, p.imap_pssw, p.fdk2, p.imap_scp, p.hdr_mlusr, p.mthd_new, p.mthd_chng, "
                   u"p.mthd_dlt, p.fldr_ngtlst, p.imap_mxnmoflg, p.imap_mlinpr, p.sntstt_psscnt, p.sntstt_pssfll, "
                   u"p.sntstt_pssatt, p.sntstt_avdfl, p.imap_grnl, p.imap_avdund FROM rt_xmlpr p WHERE p.xc_del IS "
                   u"NOT TRUE AND p.xc_arch IS NOT TRUE ORDER BY p.pdk",
                   profile_columns, profiles) ||
        !PlainRead(db,
                   u"SELECT f.tdk, f.fldr, f.mpptp, f.dsct, f.prfr, f.rcprf, f.stsn, f.rcstsn FROM "
                   u"rt_xmlpr_fldr_fldr f JOIN rt_xmlpr p ON f.tdk = p.pdk WHERE f.__deleted__ = false AND "
                   u"p.xc_del IS NOT TRUE AND p.xc_arch IS NOT TRUE ORDER BY f.tdk, lower(f.fldr) DESC NULLS LAST",
                   folder_columns, folders)) {
      state.SkipWithError("the plain selects failed");
      break;
    }
  }
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Checked before anything else is set up, so that without a cluster there is nothing to release
  // or drop.
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("mail_profiles_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "mail_profiles_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareProfileBench()) {
    std::fprintf(stderr, "mail_profiles_bench: cannot prepare the profiles and the procedure\n");
    // A database left half prepared stays behind here; the next run drops it before creating its
    // own.
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  // Both benchmarks get the same fixed number of iterations, and real time, since the time spent
  // waiting for the server would be missing from this process's CPU time.
  benchmark::RegisterBenchmark("BM_LoadProfiles", vantorel::BM_LoadProfiles)
      ->Iterations(vantorel::kProfileBenchReads)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_PlainSelects", vantorel::BM_PlainSelects)
      ->Iterations(vantorel::kProfileBenchReads)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  {
    // Scoped so that this connection is closed before the ODBC environment is released.
    vantorel::BenchClusterParams cluster;
    vantorel::Database admin(cluster.params, nullptr);
    (void)admin.ExecDirect(nullptr, vantorel::ProfileBenchDropText().c_str());  // best effort
  }
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

#pragma once
// The main and archive databases the order benchmarks save into: the tables
// of the array tests' orders type (root rt_orders, items rt_orders_items and
// the history table ht_orders) and the save routines the generator writes
// for its two arrays.
#include <string>

#include "arrays/array_model.h"
#include "bench_cluster.h"
#include "database/database.h"
#include "definitions/arrays/row_procedure_texts.h"
#include "definitions/arrays/row_procedures.h"

namespace vantorel {

// Both databases made afresh with the orders tables and `model`'s save
// routines.
[[nodiscard]] inline bool PrepareOrderBenchDatabases(const char16_t* main_name, const char16_t* archive_name,
                                                     const test_support::ArrayModel& model) {
  for (const char16_t* name : {main_name, archive_name}) {
    if (!CreateFreshBenchDatabase(name)) return false;
  }
  BenchClusterParams cluster;
  Database main(cluster.params, main_name);
  Database archive(cluster.params, archive_name);
  if (!main.IsConnected() || !archive.IsConnected()) return false;
  if (!RunBenchSql(main, u"CREATE TABLE rt_orders (pdk bigint PRIMARY KEY, title varchar(40), due timestamp)") ||
      !RunBenchSql(main,
                   u"CREATE TABLE rt_orders_items (__deleted__ boolean NOT NULL DEFAULT false, __order__ bigint, "
                   u"psk bigint PRIMARY KEY, tdk bigint NOT NULL, tak bigint NOT NULL, qty numeric(10,2))") ||
      !RunBenchSql(archive,
                   u"CREATE TABLE rt_orders (__histid__ bigserial PRIMARY KEY, pdk bigint, title varchar(40), due "
                   u"timestamp, __histdt__ timestamp)") ||
      !RunBenchSql(archive,
                   u"CREATE TABLE rt_orders_items (__histid__ bigserial PRIMARY KEY, __deleted__ boolean, __order__ "
                   u"bigint, psk bigint, tdk bigint, tak bigint, qty numeric(10,2), __histdt__ timestamp)") ||
      !RunBenchSql(archive,
                   u"CREATE TABLE ht_orders (__histid__ bigserial PRIMARY KEY, dkey bigint, userid bigint, "
                   u"impersonate bigint, __histdt__ timestamp, label varchar(200), date timestamp, optiona boolean, "
                   u"optionb boolean, numkey bigint)")) {
    return false;
  }
  for (const ArrayDefinition* array : {model.root, model.items}) {
    const RowProcedureTexts texts =
        PostgresRowProcedures(ArrayRowProcedureInputs(*array, kDialectPostgreSql), ArrayRowRoutines(*array));
    if (!RunBenchSql(main, texts.main_save) || !RunBenchSql(main, texts.main_insert) ||
        !RunBenchSql(archive, texts.archive_save)) {
      return false;
    }
  }
  return true;
}

}  // namespace vantorel

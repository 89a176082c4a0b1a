#pragma once
// The procedures of the file-store machinery: uploaded and temporary files
// (tblfiles), the stores (tblstores), one record per stored file
// (tblfilestat), the procedures that follow file references through the
// document tables (generated from the reference sites of the definitions,
// file_reference_sites.h), and the scan table of the archive (tblscanfile).
//
// A stored file's name is matched by its 29-character stem, or whole under
// no_file_extension (whose names are stored cut to 29 characters). A
// document reference is the file prefix (outfileprefix with its "/", written
// into the texts as a literal with its quotes doubled) followed by the
// stored name; positions after the prefix count from its length L.
//
// With same_db_server on SQL Server the main database's size procedures also
// fill the archive's size sites, prgetstallf reads the archive's scan result,
// prgetsdel the archive's references and the archive's prgetstfiles the main
// database's uploads, each through "<database>.dbo.<table>"; the database
// names pass the identifier check first (1000980/1000981 refuse the run).
// PostgreSQL reads no other database: those halves are left out, prgetsdel
// is not generated, and no post-install call is queued.
//
// PostgreSQL twins compare names and kinds case-insensitively, as SQL
// Server's collation does (stems through the expression index on
// lower(left(name, 29)) of tblfilestat, references through the index
// "ci_<table>_<column>_<N29>" on lower(left(<column>, N29)) that these
// families queue for every reference column of both databases), order and
// page references with COLLATE "C" so that neither depends on the cluster's
// locale, and match the prefix patterns with ILIKE ... ESCAPE '' (a
// backslash in the prefix stays an ordinary character, as on SQL Server).
#include <string_view>

#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// Main database, "temporary files": praddfile, prdelfile, prdelfiles,
// prgetfiles, prtestfile, prgetsttfile.
bool GenerateTemporaryFileProcedures(ProcedureWriter& writer);

// Main database, "stores and stored files": the stores, the stored-file
// records and the main database's file-reference procedures; a queued
// prchngstsizesz becomes a post-install call under same_db_server.
bool GenerateStoreProcedures(ProcedureWriter& writer);

// Archive database: the scan procedures, prgetstfiles, prgetstfilesn and the
// archive's prchngstfile, prchngstfilee and prchngstvirt.
bool GenerateScanProcedures(ProcedureWriter& writer);

// The descriptor of a procedure of these families by its name (the same
// descriptor for both databases where a name exists in both), or null.
// prchngstvirt, prchngstsizes, prdelscan and prhasstext are those of
// database/stores/store_routines.h.
const RoutineDescriptor* FileStoreRoutine(std::u16string_view name);

// prchngstsizesz, the post-install call: a status only.
const RoutineDescriptor& ZeroSizesRoutine();

}  // namespace vantorel

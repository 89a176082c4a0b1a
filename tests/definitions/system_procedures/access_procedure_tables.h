/*
 * Holds PostgreSQL CREATE TABLE texts and runs them one by one on a live database. Child tables
 * share their leading columns through a marker in the text, which is expanded just before
 * execution. Column names, widths and types have to agree with the fields that AddAccessTypes and
 * AddOAuthIdentities build, since procedures generated from that model run against these tables.
 */
#pragma once
// The built-in tables the access procedures read (action registrations,
// web-authentication profiles, OAuth client registrations with their scopes,
// the users' OAuth identities), created as the definitions of the access
// model declare them, for live tests of the procedures and their callers.
#include <gtest/gtest.h>

#include <string>

#include "database/database.h"
#include "foundation/text/utf.h"

namespace vantorel::test_support {

// Ends in a comma and a space because a table's own first column follows directly. The model's
// arrays declare psk, tak and tdk as fields, but not __deleted__.
inline constexpr const char16_t* kAccessChildColumns =
    u"psk bigint NOT NULL PRIMARY KEY, tak bigint NOT NULL, tdk bigint NOT NULL, "
    u"__deleted__ boolean NOT NULL DEFAULT false, ";

// A # stands where kAccessChildColumns goes; root tables have none, as they spell out their pdk
// key. The name widths 80, 100, 60 and 120 repeat the model's width constants and must change with
// them. No table has a foreign key, so none needs a users table.
inline constexpr const char16_t* kAccessTables[] = {
    u"CREATE TABLE rt_xactrgs (pdk bigint NOT NULL PRIMARY KEY, head_name character varying(80), sttn_trnfld "
    u"character varying(100), sttn_vldfrm timestamp, sttn_vldt timestamp, mtch_envsrv boolean, mtch_prndid bigint, "
    u"mtch_rqrpdk boolean, sttn_unusid bigint, sttn_unrlid numeric(5,0), xc_auth bigint, xc_del boolean, xc_arch "
    u"boolean)",
    u"CREATE TABLE rt_xactrgs_mtch_usrid (#mtch_usrid bigint)",
    u"CREATE TABLE rt_xactrgs_mtch_rlid (#mtch_rlid numeric(5,0))",
    u"CREATE TABLE rt_xprfl (pdk bigint NOT NULL PRIMARY KEY, head_name character varying(100), head_type "
    u"character(1), head_url character varying(500), head_pk character varying(500), head_usrid character "
    u"varying(100), head_pssw character varying(100), head_dmn character varying(200), head_lgtur character "
    u"varying(500), head_lgnsrv character varying(100), body_usrid character varying(100), body_pssw character "
    u"varying(100), body_pblc character varying(2000), body_prvt character varying(2000), xc_del boolean, xc_arch "
    u"boolean)",
    u"CREATE TABLE rt_xprfl_prms_prms (#name character varying(60))",
    u"CREATE TABLE rt_xprfl_prms_prms_usrid (#usrid bigint)",
    u"CREATE TABLE rt_xprfl_prms_prms_rlid (#rlid numeric(5,0))",
    u"CREATE TABLE rt_xprfl_mtch_vrfstr (#mtch_vrfstr character varying(200))",
    u"CREATE TABLE rt_xprfl_mtch_rlid (#mtch_rlid numeric(5,0))",
    u"CREATE TABLE rt_xprfl_mtch_usrid (#mtch_usrid bigint)",
    u"CREATE TABLE rt_xoathr (pdk bigint NOT NULL PRIMARY KEY, hdr_clnid character varying(120), hdr_clnscr "
    u"character varying(100), hdr_rdrur character varying(500), hdr_addt character varying(500), hdr_type "
    u"character(1), hdr_rfrs boolean, hdr_allscp boolean, hdr_tstur boolean, hdr_bsz numeric(5,0), hdr_vldt "
    u"numeric(5,0), hdr_user bigint, xc_del boolean, xc_arch boolean)",
    u"CREATE TABLE rt_xoathr_scps_scp (#vl_ character varying(100))",
    u"CREATE TABLE rt_users_oauth (#oauthprofile bigint, oauthnegative boolean)",
    u"CREATE TABLE rt_users_oauth_scopes (#oauthscope bigint)",
};

// Creates every table of kAccessTables on `database`.
inline void CreateAccessTables(Database& database) {
  // The texts have no IF NOT EXISTS, so a second run on the same database fails at the first
  // table.
  for (const char16_t* table : kAccessTables) {
    std::u16string text = table;
    const std::size_t mark = text.find(u'#');
    // Replaces the single mark character: "(#usrid bigint)" becomes "(psk bigint NOT NULL PRIMARY
    // KEY, ..., usrid bigint)". Only the first mark is expanded, so a text may hold just one.
    if (mark != std::u16string::npos) text.replace(mark, 1, kAccessChildColumns);
    // A failure returns from this function only, leaving later tables uncreated while the caller
    // carries on, unless it checks for a fatal failure.
    ASSERT_TRUE(database.ExecDirect(nullptr, text.c_str())) << NSquemot::ToUtf8(text);
  }
}

}  // namespace vantorel::test_support

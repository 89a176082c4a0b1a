-- history drops
-- history column changes
-- history table
CREATE TABLE ht_notes (__histid__ BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, dkey BigInt NOT NULL, userid BigInt NOT NULL, __histdt__ TimeStamp NOT NULL, version VarChar(32) NOT NULL DEFAULT '2.1''b', label VarChar(200) NULL, date TimeStamp NULL, optiona Boolean NULL, optionb Boolean NULL, numkey BigInt NULL, impersonate BigInt NULL)
-- end
-- history keys
ALTER TABLE ht_notes ADD CONSTRAINT pk_ht_notes PRIMARY KEY (__histid__)
-- end
ALTER TABLE ht_notes SET WITHOUT CLUSTER
-- end
-- history indexes
CREATE INDEX i_ht_notes_dkey ON ht_notes(dkey DESC)
-- end
CREATE INDEX i_ht_notes_userid ON ht_notes(userid)
-- end
CREATE INDEX i_ht_notes___histdt__ ON ht_notes(__histdt__)
-- end
CREATE INDEX i_ht_notes_impersonate ON ht_notes(impersonate)
-- end
-- main procedures
CREATE OR REPLACE FUNCTION public.pa_notes(pdk bigint) RETURNS TABLE(xc_del boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT r.xc_del::boolean FROM rt_notes AS r WHERE r.pdk = pa_notes.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.pa_notes(pdk bigint) FROM PUBLIC
-- end
-- archive procedures
CREATE OR REPLACE FUNCTION public.ph_notes(dkey bigint) RETURNS TABLE(__histid__ bigint, userid bigint, __histdt__ timestamp without time zone, version text, label text, date timestamp without time zone, optiona boolean, optionb boolean, numkey bigint, impersonate bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT h.__histid__, h.userid, h.__histdt__, h.version::text, h.label::text, h.date, h.optiona, h.optionb, h.numkey, h.impersonate FROM ht_notes AS h WHERE h.dkey = ph_notes.dkey ORDER BY h.__histdt__ DESC;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.ph_notes(dkey bigint) FROM PUBLIC
-- end

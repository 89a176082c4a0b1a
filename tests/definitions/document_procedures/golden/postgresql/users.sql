-- history drops
-- history column changes
-- history table
CREATE TABLE ht_users (__histid__ BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, dkey BigInt NOT NULL, userid BigInt NOT NULL, __histdt__ TimeStamp NOT NULL, version VarChar(32) NOT NULL DEFAULT '2.1''b', label VarChar(200) NULL, date TimeStamp NULL, optiona Boolean NULL, optionb Boolean NULL, numkey BigInt NULL, impersonate BigInt NULL)
-- end
-- history keys
ALTER TABLE ht_users ADD CONSTRAINT pk_ht_users PRIMARY KEY (__histid__)
-- end
ALTER TABLE ht_users SET WITHOUT CLUSTER
-- end
-- history indexes
CREATE INDEX i_ht_users_dkey ON ht_users(dkey DESC)
-- end
CREATE INDEX i_ht_users_userid ON ht_users(userid)
-- end
CREATE INDEX i_ht_users___histdt__ ON ht_users(__histdt__)
-- end
CREATE INDEX i_ht_users_impersonate ON ht_users(impersonate)
-- end
-- main procedures
CREATE OR REPLACE PROCEDURE public.pt_users(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pt_users(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone) FROM PUBLIC
-- end
CREATE OR REPLACE FUNCTION public.pa_users(pdk bigint) RETURNS TABLE(xc_del boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT r.xc_del::boolean FROM rt_users AS r WHERE r.pdk = pa_users.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.pa_users(pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE FUNCTION public.pf_users(pdk bigint) RETURNS TABLE(document text, "array" text, keyname text, dkey bigint, pkey bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT 'orders'::text, 'rt_orders'::text, 'xc_auth'::text, r.pdk::bigint, r.pdk::bigint FROM rt_orders AS r WHERE r.xc_auth = pf_users.pdk
  UNION
  SELECT 'orders'::text, 'rt_orders_items'::text, 'xc_lauth'::text, r.tdk::bigint, r.psk::bigint FROM rt_orders_items AS r WHERE r.xc_lauth = pf_users.pdk
  UNION
  SELECT 'Setting'::text, 'settings'::text, 'userid'::text, 0::bigint, s.id::bigint FROM settings AS s WHERE s.userid = pf_users.pdk
  UNION
  SELECT 'Draft'::text, 'drafts'::text, 'userid'::text, 0::bigint, 0::bigint FROM drafts AS s WHERE s.userid = pf_users.pdk
  UNION
  SELECT 'GeneralLock'::text, 'tbllocks'::text, 'userid'::text, 0::bigint, s.id::bigint FROM tbllocks AS s WHERE s.userid = pf_users.pdk
  UNION
  SELECT 'QueryLogon'::text, 'tbllogons'::text, 'uid'::text, 0::bigint, s.lid::bigint FROM tbllogons AS s WHERE s.uid = pf_users.pdk
  UNION
  SELECT 'TempFile'::text, 'tblfiles'::text, 'uid'::text, 0::bigint, 0::bigint FROM tblfiles AS s WHERE s.uid = pf_users.pdk
  UNION
  SELECT 'CronJob'::text, 'tbljobs'::text, 'uid'::text, 0::bigint, s.id::bigint FROM tbljobs AS s WHERE s.uid = pf_users.pdk
  UNION
  SELECT 'Message'::text, 'messages'::text, 'sender'::text, 0::bigint, s.id::bigint FROM messages AS s WHERE s.sender = pf_users.pdk
  UNION
  SELECT 'Message'::text, 'messages'::text, 'recipient'::text, 0::bigint, s.id::bigint FROM messages AS s WHERE s.recipient = pf_users.pdk
  UNION
  SELECT 'Register'::text, 'tblregister'::text, 'uid'::text, 0::bigint, 0::bigint FROM tblregister AS s WHERE s.uid = pf_users.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.pf_users(pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pd_users(INOUT return_status integer, IN pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_orders AS s SET xc_auth = 0 WHERE s.xc_auth = pd_users.pdk;
  UPDATE rt_orders_items AS s SET xc_lauth = 0 WHERE s.xc_lauth = pd_users.pdk;
  UPDATE settings AS s SET userid = 0 WHERE s.userid = pd_users.pdk;
  UPDATE drafts AS s SET userid = 0 WHERE s.userid = pd_users.pdk;
  UPDATE tbllocks AS s SET userid = 0 WHERE s.userid = pd_users.pdk;
  UPDATE tbllogons AS s SET uid = 0 WHERE s.uid = pd_users.pdk;
  UPDATE tblfiles AS s SET uid = 0 WHERE s.uid = pd_users.pdk;
  UPDATE tbljobs AS s SET uid = 0 WHERE s.uid = pd_users.pdk;
  UPDATE messages AS s SET sender = 0 WHERE s.sender = pd_users.pdk;
  UPDATE messages AS s SET recipient = 0 WHERE s.recipient = pd_users.pdk;
  UPDATE tblregister AS s SET uid = 0 WHERE s.uid = pd_users.pdk;
  DELETE FROM rt_users AS r WHERE r.pdk = pd_users.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pd_users(INOUT return_status integer, IN pdk bigint) FROM PUBLIC
-- end
-- archive procedures
CREATE OR REPLACE FUNCTION public.ph_users(dkey bigint) RETURNS TABLE(__histid__ bigint, userid bigint, __histdt__ timestamp without time zone, version text, label text, date timestamp without time zone, optiona boolean, optionb boolean, numkey bigint, impersonate bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT h.__histid__, h.userid, h.__histdt__, h.version::text, h.label::text, h.date, h.optiona, h.optionb, h.numkey, h.impersonate FROM ht_users AS h WHERE h.dkey = ph_users.dkey ORDER BY h.__histdt__ DESC;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.ph_users(dkey bigint) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pt_users(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone, IN dt timestamp without time zone, IN author bigint, IN impersonate bigint DEFAULT NULL::bigint, IN label text DEFAULT NULL::text, IN date timestamp without time zone DEFAULT NULL::timestamp without time zone, IN numkey bigint DEFAULT NULL::bigint, IN optiona boolean DEFAULT NULL::boolean, IN optionb boolean DEFAULT NULL::boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO rt_users (__histdt__, pdk, login) SELECT pt_users.dt, r.pdk, r.login FROM rt_users AS r WHERE r.pdk = pt_users.dkey ORDER BY r.__histid__ DESC LIMIT 1;
  INSERT INTO ht_users (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (pt_users.dkey, pt_users.author, pt_users.impersonate, pt_users.dt, left(pt_users.label, 200), pt_users.date, pt_users.optiona, pt_users.optionb, pt_users.numkey);
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pt_users(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone, IN dt timestamp without time zone, IN author bigint, IN impersonate bigint, IN label text, IN date timestamp without time zone, IN numkey bigint, IN optiona boolean, IN optionb boolean) FROM PUBLIC
-- end
CREATE OR REPLACE FUNCTION public.pf_users(pdk bigint) RETURNS TABLE(document text, "array" text, keyname text, dkey bigint, pkey bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT 'orders'::text, 'rt_orders'::text, 'xc_auth'::text, r.pdk::bigint, r.pdk::bigint FROM rt_orders AS r WHERE r.xc_auth = pf_users.pdk
  UNION
  SELECT 'orders'::text, 'rt_orders_items'::text, 'xc_lauth'::text, r.tdk::bigint, r.psk::bigint FROM rt_orders_items AS r WHERE r.xc_lauth = pf_users.pdk
  UNION
  SELECT 'x_users'::text, 'ht_users'::text, 'userid'::text, h.dkey::bigint, h.__histid__::bigint FROM ht_users AS h WHERE h.userid = pf_users.pdk
  UNION
  SELECT 'customers'::text, 'ht_customers'::text, 'userid'::text, h.dkey::bigint, h.__histid__::bigint FROM ht_customers AS h WHERE h.userid = pf_users.pdk
  UNION
  SELECT 'orders'::text, 'ht_orders'::text, 'userid'::text, h.dkey::bigint, h.__histid__::bigint FROM ht_orders AS h WHERE h.userid = pf_users.pdk
  UNION
  SELECT 'notes'::text, 'ht_notes'::text, 'userid'::text, h.dkey::bigint, h.__histid__::bigint FROM ht_notes AS h WHERE h.userid = pf_users.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.pf_users(pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pd_users(INOUT return_status integer, IN pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_orders AS s SET xc_auth = 0 WHERE s.xc_auth = pd_users.pdk;
  UPDATE rt_orders_items AS s SET xc_lauth = 0 WHERE s.xc_lauth = pd_users.pdk;
  UPDATE ht_users AS h SET userid = 0 WHERE h.userid = pd_users.pdk;
  UPDATE ht_customers AS h SET userid = 0 WHERE h.userid = pd_users.pdk;
  UPDATE ht_orders AS h SET userid = 0 WHERE h.userid = pd_users.pdk;
  UPDATE ht_notes AS h SET userid = 0 WHERE h.userid = pd_users.pdk;
  DELETE FROM rt_users AS r WHERE r.pdk = pd_users.pdk;
  DELETE FROM ht_users AS h WHERE h.dkey = pd_users.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pd_users(INOUT return_status integer, IN pdk bigint) FROM PUBLIC
-- end

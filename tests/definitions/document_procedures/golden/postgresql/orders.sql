-- history drops
-- history column changes
-- history table
CREATE TABLE ht_orders (__histid__ BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, dkey BigInt NOT NULL, userid BigInt NOT NULL, __histdt__ TimeStamp NOT NULL, version VarChar(32) NOT NULL DEFAULT '2.1''b', label VarChar(200) NULL, date TimeStamp NULL, optiona Boolean NULL, optionb Boolean NULL, numkey BigInt NULL, impersonate BigInt NULL)
-- end
-- history keys
ALTER TABLE ht_orders ADD CONSTRAINT pk_ht_orders PRIMARY KEY (__histid__)
-- end
ALTER TABLE ht_orders SET WITHOUT CLUSTER
-- end
-- history indexes
CREATE INDEX i_ht_orders_dkey ON ht_orders(dkey DESC)
-- end
CREATE INDEX i_ht_orders_userid ON ht_orders(userid)
-- end
CREATE INDEX i_ht_orders___histdt__ ON ht_orders(__histdt__)
-- end
CREATE INDEX i_ht_orders_impersonate ON ht_orders(impersonate)
-- end
-- main procedures
CREATE OR REPLACE PROCEDURE public.pt_orders(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_orders AS r SET chdt = pt_orders.d, chtm = pt_orders.t WHERE r.pdk = pt_orders.dkey;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pt_orders(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pe_orders(INOUT return_status integer, IN pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_orders AS r SET note = NULL, secret = NULL, flag = false, born = '1900-01-01' WHERE r.pdk = pe_orders.pdk;
  UPDATE rt_orders_items AS r SET qty = NULL WHERE r.tdk = pe_orders.pdk;
  UPDATE rt_customers AS r SET name = NULL WHERE r.pdk IN (SELECT a.fdk1 FROM rt_orders AS a WHERE a.pdk = pe_orders.pdk);
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pe_orders(INOUT return_status integer, IN pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE FUNCTION public.pa_orders(pdk bigint) RETURNS TABLE(xc_del boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT r.xc_del::boolean FROM rt_orders AS r WHERE r.pdk = pa_orders.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.pa_orders(pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pd_orders(INOUT return_status integer, IN pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM rt_orders_xc_add AS r WHERE r.tdk = pd_orders.pdk;
  DELETE FROM rt_orders_items_parts AS r WHERE r.tdk = pd_orders.pdk;
  DELETE FROM rt_orders_items AS r WHERE r.tdk = pd_orders.pdk;
  DELETE FROM rt_orders AS r WHERE r.pdk = pd_orders.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pd_orders(INOUT return_status integer, IN pdk bigint) FROM PUBLIC
-- end
-- archive procedures
CREATE OR REPLACE FUNCTION public.ph_orders(dkey bigint) RETURNS TABLE(__histid__ bigint, userid bigint, __histdt__ timestamp without time zone, version text, label text, date timestamp without time zone, optiona boolean, optionb boolean, numkey bigint, impersonate bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT h.__histid__, h.userid, h.__histdt__, h.version::text, h.label::text, h.date, h.optiona, h.optionb, h.numkey, h.impersonate FROM ht_orders AS h WHERE h.dkey = ph_orders.dkey ORDER BY h.__histdt__ DESC;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.ph_orders(dkey bigint) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pt_orders(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone, IN dt timestamp without time zone, IN author bigint, IN impersonate bigint DEFAULT NULL::bigint, IN label text DEFAULT NULL::text, IN date timestamp without time zone DEFAULT NULL::timestamp without time zone, IN numkey bigint DEFAULT NULL::bigint, IN optiona boolean DEFAULT NULL::boolean, IN optionb boolean DEFAULT NULL::boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO rt_orders (__histdt__, pdk, chdt, chtm, xc_del, xc_auth, fdk1, note, secret, flag, born, plain) SELECT pt_orders.dt, r.pdk, pt_orders.d, pt_orders.t, r.xc_del, r.xc_auth, r.fdk1, r.note, r.secret, r.flag, r.born, r.plain FROM rt_orders AS r WHERE r.pdk = pt_orders.dkey ORDER BY r.__histid__ DESC LIMIT 1;
  INSERT INTO ht_orders (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (pt_orders.dkey, pt_orders.author, pt_orders.impersonate, pt_orders.dt, left(pt_orders.label, 200), pt_orders.date, pt_orders.optiona, pt_orders.optionb, pt_orders.numkey);
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pt_orders(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone, IN dt timestamp without time zone, IN author bigint, IN impersonate bigint, IN label text, IN date timestamp without time zone, IN numkey bigint, IN optiona boolean, IN optionb boolean) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pe_orders(INOUT return_status integer, IN pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_orders AS r SET note = NULL, secret = NULL, flag = false, born = '1900-01-01' WHERE r.pdk = pe_orders.pdk;
  UPDATE rt_orders_items AS r SET qty = NULL WHERE r.tdk = pe_orders.pdk;
  UPDATE rt_customers AS r SET name = NULL WHERE r.pdk IN (SELECT a.fdk1 FROM rt_orders AS a WHERE a.pdk = pe_orders.pdk);
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pe_orders(INOUT return_status integer, IN pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pa_orders(IN pdk bigint, INOUT set_1 refcursor, INOUT set_2 refcursor, INOUT set_3 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  set_1 := 'pa_orders_1';
  set_2 := 'pa_orders_2';
  set_3 := 'pa_orders_3';
  OPEN set_1 FOR SELECT 20, r.__histid__, r.pdk, r.secret FROM rt_orders AS r WHERE r.pdk = pa_orders.pdk;
  OPEN set_2 FOR SELECT 21, r.__histid__, r.psk FROM rt_orders_items AS r WHERE r.tdk = pa_orders.pdk;
  OPEN set_3 FOR SELECT 10, r.__histid__, r.pdk, r.name FROM rt_customers AS r WHERE r.pdk IN (SELECT a.fdk1 FROM rt_orders AS a WHERE a.pdk = pa_orders.pdk);
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pa_orders(IN pdk bigint, INOUT set_1 refcursor, INOUT set_2 refcursor, INOUT set_3 refcursor) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pd_orders(INOUT return_status integer, IN pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM rt_orders_xc_add AS r WHERE r.tdk = pd_orders.pdk;
  DELETE FROM rt_orders_items_parts AS r WHERE r.tdk = pd_orders.pdk;
  DELETE FROM rt_orders_items AS r WHERE r.tdk = pd_orders.pdk;
  DELETE FROM rt_orders AS r WHERE r.pdk = pd_orders.pdk;
  DELETE FROM ht_orders AS h WHERE h.dkey = pd_orders.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pd_orders(INOUT return_status integer, IN pdk bigint) FROM PUBLIC
-- end

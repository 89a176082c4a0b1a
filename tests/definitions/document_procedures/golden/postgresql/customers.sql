-- history drops
-- history column changes
-- history table
CREATE TABLE ht_customers (__histid__ BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, dkey BigInt NOT NULL, userid BigInt NOT NULL, __histdt__ TimeStamp NOT NULL, version VarChar(32) NOT NULL DEFAULT '2.1''b', label VarChar(200) NULL, date TimeStamp NULL, optiona Boolean NULL, optionb Boolean NULL, numkey BigInt NULL, impersonate BigInt NULL)
-- end
-- history keys
ALTER TABLE ht_customers ADD CONSTRAINT pk_ht_customers PRIMARY KEY (__histid__)
-- end
ALTER TABLE ht_customers SET WITHOUT CLUSTER
-- end
-- history indexes
CREATE INDEX i_ht_customers_dkey ON ht_customers(dkey DESC)
-- end
CREATE INDEX i_ht_customers_userid ON ht_customers(userid)
-- end
CREATE INDEX i_ht_customers___histdt__ ON ht_customers(__histdt__)
-- end
CREATE INDEX i_ht_customers_impersonate ON ht_customers(impersonate)
-- end
-- main procedures
CREATE OR REPLACE PROCEDURE public.pt_customers(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pt_customers(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pe_customers(INOUT return_status integer, IN pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_customers AS r SET name = NULL WHERE r.pdk = pe_customers.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pe_customers(INOUT return_status integer, IN pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE FUNCTION public.pa_customers(pdk bigint) RETURNS TABLE(xc_del boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT r.xc_del::boolean FROM rt_customers AS r WHERE r.pdk = pa_customers.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.pa_customers(pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE FUNCTION public.pf_customers(pdk bigint) RETURNS TABLE(document text, "array" text, keyname text, dkey bigint, pkey bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT 'orders'::text, 'rt_orders'::text, 'fdk1'::text, r.pdk::bigint, r.pdk::bigint FROM rt_orders AS r WHERE r.fdk1 = pf_customers.pdk
  UNION
  SELECT 'orders'::text, 'rt_orders_items'::text, 'fdk2'::text, r.tdk::bigint, r.psk::bigint FROM rt_orders_items AS r WHERE r.fdk2 = pf_customers.pdk
  UNION
  SELECT 'orders'::text, 'rt_orders_items'::text, 'fsk1'::text, r.tdk::bigint, r.psk::bigint FROM rt_orders_items AS r JOIN rt_customers_addr AS a ON r.fsk1 = a.psk WHERE a.tdk = pf_customers.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.pf_customers(pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pd_customers(INOUT return_status integer, IN pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM rt_customers_addr AS r WHERE r.tdk = pd_customers.pdk;
  DELETE FROM rt_customers AS r WHERE r.pdk = pd_customers.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pd_customers(INOUT return_status integer, IN pdk bigint) FROM PUBLIC
-- end
-- archive procedures
CREATE OR REPLACE FUNCTION public.ph_customers(dkey bigint) RETURNS TABLE(__histid__ bigint, userid bigint, __histdt__ timestamp without time zone, version text, label text, date timestamp without time zone, optiona boolean, optionb boolean, numkey bigint, impersonate bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT h.__histid__, h.userid, h.__histdt__, h.version::text, h.label::text, h.date, h.optiona, h.optionb, h.numkey, h.impersonate FROM ht_customers AS h WHERE h.dkey = ph_customers.dkey ORDER BY h.__histdt__ DESC;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.ph_customers(dkey bigint) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pt_customers(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone, IN dt timestamp without time zone, IN author bigint, IN impersonate bigint DEFAULT NULL::bigint, IN label text DEFAULT NULL::text, IN date timestamp without time zone DEFAULT NULL::timestamp without time zone, IN numkey bigint DEFAULT NULL::bigint, IN optiona boolean DEFAULT NULL::boolean, IN optionb boolean DEFAULT NULL::boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO rt_customers (__histdt__, pdk, name) SELECT pt_customers.dt, r.pdk, r.name FROM rt_customers AS r WHERE r.pdk = pt_customers.dkey ORDER BY r.__histid__ DESC LIMIT 1;
  INSERT INTO ht_customers (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (pt_customers.dkey, pt_customers.author, pt_customers.impersonate, pt_customers.dt, left(pt_customers.label, 200), pt_customers.date, pt_customers.optiona, pt_customers.optionb, pt_customers.numkey);
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pt_customers(INOUT return_status integer, IN dkey bigint, IN t timestamp without time zone, IN d timestamp without time zone, IN dt timestamp without time zone, IN author bigint, IN impersonate bigint, IN label text, IN date timestamp without time zone, IN numkey bigint, IN optiona boolean, IN optionb boolean) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pe_customers(INOUT return_status integer, IN pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_customers AS r SET name = NULL WHERE r.pdk = pe_customers.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pe_customers(INOUT return_status integer, IN pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pa_customers(IN pdk bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  set_1 := 'pa_customers_1';
  OPEN set_1 FOR SELECT 10, r.__histid__, r.pdk, r.name FROM rt_customers AS r WHERE r.pdk = pa_customers.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pa_customers(IN pdk bigint, INOUT set_1 refcursor) FROM PUBLIC
-- end
CREATE OR REPLACE FUNCTION public.pf_customers(pdk bigint) RETURNS TABLE(document text, "array" text, keyname text, dkey bigint, pkey bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT 'orders'::text, 'rt_orders'::text, 'fdk1'::text, r.pdk::bigint, r.pdk::bigint FROM rt_orders AS r WHERE r.fdk1 = pf_customers.pdk
  UNION
  SELECT 'orders'::text, 'rt_orders_items'::text, 'fdk2'::text, r.tdk::bigint, r.psk::bigint FROM rt_orders_items AS r WHERE r.fdk2 = pf_customers.pdk
  UNION
  SELECT 'orders'::text, 'rt_orders_items'::text, 'fsk1'::text, r.tdk::bigint, r.psk::bigint FROM rt_orders_items AS r JOIN rt_customers_addr AS a ON r.fsk1 = a.psk WHERE a.tdk = pf_customers.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON FUNCTION public.pf_customers(pdk bigint) FROM PUBLIC
-- end
CREATE OR REPLACE PROCEDURE public.pd_customers(INOUT return_status integer, IN pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_orders AS r SET fdk1 = NULL WHERE r.fdk1 = pd_customers.pdk;
  UPDATE rt_orders_items AS r SET fdk2 = NULL WHERE r.fdk2 = pd_customers.pdk;
  UPDATE rt_orders_items AS r SET fsk1 = NULL WHERE r.fsk1 IN (SELECT a.psk FROM rt_customers_addr AS a WHERE a.tdk = pd_customers.pdk);
  DELETE FROM rt_customers_addr AS r WHERE r.tdk = pd_customers.pdk;
  DELETE FROM rt_customers AS r WHERE r.pdk = pd_customers.pdk;
  DELETE FROM ht_customers AS h WHERE h.dkey = pd_customers.pdk;
END
$routine$
-- end
REVOKE EXECUTE ON PROCEDURE public.pd_customers(INOUT return_status integer, IN pdk bigint) FROM PUBLIC
-- end

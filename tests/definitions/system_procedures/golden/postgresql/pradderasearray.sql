CREATE OR REPLACE PROCEDURE public.pradderasearray(INOUT return_status integer, IN did bigint, IN arr text, IN pkey bigint, IN histid bigint, IN xdsid bigint, IN virtxdsid bigint, INOUT id bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblerasedarray AS e (did, arr, pkey, histid, xdsid, virtxdsid) VALUES (pradderasearray.did, left(pradderasearray.arr, 128), pradderasearray.pkey, pradderasearray.histid, pradderasearray.xdsid, pradderasearray.virtxdsid) RETURNING e.id INTO pradderasearray.id;
END
$routine$

CREATE OR REPLACE PROCEDURE public.praddlogon(INOUT return_status integer, IN pwd bigint, IN userid bigint, INOUT spid integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  IF EXISTS (SELECT 1 FROM tbllogons t WHERE t.lid = praddlogon.spid) THEN
    return_status := -1;
    RETURN;
  END IF;
  INSERT INTO tbllogons (lid, pwd, uid) VALUES (praddlogon.spid, praddlogon.pwd, praddlogon.userid);
END
$routine$

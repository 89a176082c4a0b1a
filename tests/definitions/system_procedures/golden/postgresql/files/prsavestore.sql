CREATE OR REPLACE PROCEDURE public.prsavestore(INOUT return_status integer, IN sid bigint, IN name text, IN path text, IN chdt timestamp without time zone, IN prior bigint, IN reserve bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblstores st SET name = left(prsavestore.name, 128), path = left(prsavestore.path, 260), chdt = prsavestore.chdt, prior = prsavestore.prior, reserve = prsavestore.reserve WHERE st.sid = prsavestore.sid;
END
$routine$

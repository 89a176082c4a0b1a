CREATE OR REPLACE PROCEDURE public.prupdstsid(INOUT return_status integer, IN name text, IN sid bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblfilestat s SET sid = prupdstsid.sid WHERE lower(left(s.name, 29)) = lower(left(prupdstsid.name, 29)) AND lower(s.name) = lower(left(prupdstsid.name, 260));
END
$routine$

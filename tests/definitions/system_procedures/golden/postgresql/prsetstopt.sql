CREATE OR REPLACE PROCEDURE public.prsetstopt(INOUT return_status integer, IN name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblfilestat s SET opt = true WHERE lower(left(s.name, 29)) = lower(left(prsetstopt.name, 29)) AND lower(s.name) = lower(left(prsetstopt.name, 260));
END
$routine$

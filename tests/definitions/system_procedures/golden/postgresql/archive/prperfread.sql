CREATE OR REPLACE FUNCTION public.prperfread() RETURNS TABLE(id bigint, txt text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT p.id, p.txt::text FROM tblperftest p ORDER BY p.txt;
END
$routine$

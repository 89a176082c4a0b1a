CREATE OR REPLACE PROCEDURE public.prdelstext(IN name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  UPDATE tblfilestat s SET name = split_part(s.name, '.', 1) WHERE lower(left(s.name, 29)) = lower(left(prdelstext.name, 29)) AND lower(s.name) = lower(left(prdelstext.name, 260)) AND strpos(s.name, '.') > 0;
END
$routine$

CREATE OR REPLACE PROCEDURE public.prchngstvirt(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_doc_xc_add t SET typ = 'file' WHERE lower(t.typ) = 'virt';
  UPDATE rt_xishd t SET bkmprp_type = 'file' WHERE lower(t.bkmprp_type) = 'virt';
END
$routine$

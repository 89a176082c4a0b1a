CREATE OR REPLACE PROCEDURE public.prchngstsize(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_doc_files t SET document_size = ts.size FROM tblfilestat ts WHERE t.document IS NOT NULL AND ts.opt = false AND lower(substring(t.document from 11 for 29)) = lower(left(ts.name, 29));
  UPDATE rt_doc_xc_add t SET size = ts.size FROM tblfilestat ts WHERE lower(t.typ) = 'file' AND ts.opt = false AND lower(substring(t.ref from 11 for 29)) = lower(left(ts.name, 29));
  UPDATE rt_xishd t SET bkmprp_size = ts.size FROM tblfilestat ts WHERE lower(t.bkmprp_type) = 'file' AND ts.opt = false AND lower(substring(t.bkmprp_rfrn from 11 for 29)) = lower(left(ts.name, 29));
  UPDATE tblfilestat s SET opt = NULL WHERE s.opt = false;
END
$routine$

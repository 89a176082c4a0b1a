CREATE OR REPLACE PROCEDURE public.prchngstsizes(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_doc_files t SET document_size = ts.size FROM tblfilestat ts WHERE t.document IS NOT NULL AND lower(substring(t.document from 7 for 29)) = lower(ts.name);
  UPDATE rt_doc_xc_add t SET size = ts.size FROM tblfilestat ts WHERE lower(t.typ) = 'file' AND lower(substring(t.ref from 7 for 29)) = lower(ts.name);
  UPDATE rt_xishd t SET bkmprp_size = ts.size FROM tblfilestat ts WHERE lower(t.bkmprp_type) = 'file' AND lower(substring(t.bkmprp_rfrn from 7 for 29)) = lower(ts.name);
END
$routine$

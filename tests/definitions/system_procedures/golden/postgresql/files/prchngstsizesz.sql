CREATE OR REPLACE PROCEDURE public.prchngstsizesz(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_doc_files t SET document_size = ts.size FROM tblfilestat ts WHERE t.document IS NOT NULL AND t.document_size = 0 AND lower(substring(t.document from 7 for 29)) = lower(left(ts.name, 29));
  UPDATE rt_doc_xc_add t SET size = ts.size FROM tblfilestat ts WHERE lower(t.typ) = 'file' AND t.size = 0 AND lower(substring(t.ref from 7 for 29)) = lower(left(ts.name, 29));
  UPDATE rt_xishd t SET bkmprp_size = ts.size FROM tblfilestat ts WHERE lower(t.bkmprp_type) = 'file' AND t.bkmprp_size = 0 AND lower(substring(t.bkmprp_rfrn from 7 for 29)) = lower(left(ts.name, 29));
END
$routine$

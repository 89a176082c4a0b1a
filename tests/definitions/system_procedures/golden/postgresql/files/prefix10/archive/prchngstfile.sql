CREATE OR REPLACE PROCEDURE public.prchngstfile(INOUT return_status integer, IN old text, IN new text) LANGUAGE plpgsql AS $routine$
DECLARE
  old_name text := left(prchngstfile.old, 29);
  new_name text := left(prchngstfile.new, 29);
BEGIN
  return_status := 0;
  old_name := 'documents/' || old_name;
  new_name := 'documents/' || new_name;
  UPDATE rt_doc t SET cover = overlay(t.cover placing new_name from 1 for 39) WHERE lower(left(t.cover, 39)) = lower(old_name) AND t.cover IS NOT NULL;
  UPDATE rt_doc_files t SET document = overlay(t.document placing new_name from 1 for 39) WHERE lower(left(t.document, 39)) = lower(old_name) AND t.document IS NOT NULL;
  UPDATE rt_doc_xc_add t SET ref = overlay(t.ref placing new_name from 1 for 39) WHERE lower(left(t.ref, 39)) = lower(old_name) AND lower(t.typ) = 'file';
  UPDATE rt_xishd t SET bkmprp_rfrn = overlay(t.bkmprp_rfrn placing new_name from 1 for 39) WHERE lower(left(t.bkmprp_rfrn, 39)) = lower(old_name) AND lower(t.bkmprp_type) = 'file';
END
$routine$

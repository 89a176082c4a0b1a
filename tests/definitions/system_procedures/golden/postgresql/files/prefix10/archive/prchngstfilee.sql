CREATE OR REPLACE PROCEDURE public.prchngstfilee(INOUT return_status integer, IN old text, IN new text) LANGUAGE plpgsql AS $routine$
DECLARE
  old_name text := left(prchngstfilee.old, 260);
  new_name text := left(prchngstfilee.new, 260);
BEGIN
  return_status := 0;
  old_name := 'documents/' || old_name;
  new_name := 'documents/' || new_name;
  UPDATE rt_doc t SET cover = new_name WHERE lower(t.cover) = lower(old_name) AND t.cover IS NOT NULL;
  UPDATE rt_doc_files t SET document = new_name WHERE lower(t.document) = lower(old_name) AND t.document IS NOT NULL;
  UPDATE rt_doc_xc_add t SET ref = new_name WHERE lower(t.ref) = lower(old_name) AND lower(t.typ) = 'file';
  UPDATE rt_xishd t SET bkmprp_rfrn = new_name WHERE lower(t.bkmprp_rfrn) = lower(old_name) AND lower(t.bkmprp_type) = 'file';
END
$routine$

CREATE OR REPLACE PROCEDURE public.prchngstfile(INOUT return_status integer, IN old text, IN new text) LANGUAGE plpgsql AS $routine$
DECLARE
  old_name text := left(prchngstfile.old, 29);
  new_name text := left(prchngstfile.new, 29);
BEGIN
  return_status := 0;
  old_name := 'files/' || old_name;
  new_name := 'files/' || new_name;
END
$routine$

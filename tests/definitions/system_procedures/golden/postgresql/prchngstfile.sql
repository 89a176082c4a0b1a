CREATE OR REPLACE PROCEDURE public.prchngstfile(INOUT return_status integer, IN old text, IN new text) LANGUAGE plpgsql AS $routine$
DECLARE
  old_name text := left(prchngstfile.old, 29);
  new_name text := left(prchngstfile.new, 29);
BEGIN
  return_status := 0;
  UPDATE tblfiles f SET name = overlay(f.name placing new_name from 1 for 29) WHERE lower(left(f.name, 29)) = lower(old_name);
  old_name := 'files/' || old_name;
  new_name := 'files/' || new_name;
END
$routine$

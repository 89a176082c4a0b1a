CREATE OR REPLACE PROCEDURE public.prchngstfilee(INOUT return_status integer, IN old text, IN new text) LANGUAGE plpgsql AS $routine$
DECLARE
  old_name text := left(prchngstfilee.old, 260);
  new_name text := left(prchngstfilee.new, 260);
BEGIN
  return_status := 0;
  old_name := 'files/' || old_name;
  new_name := 'files/' || new_name;
END
$routine$

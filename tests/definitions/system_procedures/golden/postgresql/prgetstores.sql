CREATE OR REPLACE PROCEDURE public.prgetstores(INOUT set_1 refcursor, INOUT set_2 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  set_1 := 'prgetstores_1';
  set_2 := 'prgetstores_2';
  OPEN set_1 FOR SELECT max(s.name COLLATE "C")::text FROM tblfilestat s;
  OPEN set_2 FOR SELECT st.sid, st.name::text, st.path::text, st.crdt, st.chdt, st.prior, st.reserve FROM tblstores st ORDER BY st.sid;
END
$routine$

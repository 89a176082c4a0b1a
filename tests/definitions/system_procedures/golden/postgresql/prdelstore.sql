CREATE OR REPLACE PROCEDURE public.prdelstore(INOUT return_status integer, IN sid bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  IF EXISTS (SELECT 1 FROM tblfilestat s WHERE s.sid = prdelstore.sid) THEN
    return_status := 1;
    RETURN;
  END IF;
  DELETE FROM tblstores st WHERE st.sid = prdelstore.sid;
END
$routine$

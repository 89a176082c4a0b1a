CREATE OR REPLACE PROCEDURE public.prdeldraft(INOUT return_status integer, IN userid bigint, IN dkey text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  BEGIN
    DELETE FROM drafts d WHERE d.userid = prdeldraft.userid AND lower(d.dkey) = lower(left(prdeldraft.dkey, 32));
    return_status := 1;
  EXCEPTION WHEN OTHERS THEN
    return_status := 0;
  END;
END
$routine$

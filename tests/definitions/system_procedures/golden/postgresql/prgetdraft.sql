CREATE OR REPLACE FUNCTION public.prgetdraft(userid bigint, dkey text) RETURNS TABLE(clxml text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT d.clxml FROM drafts d WHERE d.userid = prgetdraft.userid AND lower(d.dkey) = lower(left(prgetdraft.dkey, 32));
END
$routine$

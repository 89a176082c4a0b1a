CREATE OR REPLACE FUNCTION public.prgetwebauthlogout(name text) RETURNS TABLE(head_lgtur text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT t.head_lgtur::text FROM rt_xprfl t WHERE t.xc_del = false AND t.xc_arch = false AND lower(t.head_name) = lower(left(prgetwebauthlogout.name, 100));
END
$routine$

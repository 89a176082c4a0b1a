CREATE OR REPLACE FUNCTION public.prgetwebid(name text) RETURNS TABLE(pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT t.pdk FROM rt_xprfl t WHERE t.xc_del = false AND t.xc_arch = false AND lower(t.head_name) = lower(left(prgetwebid.name, 100));
END
$routine$

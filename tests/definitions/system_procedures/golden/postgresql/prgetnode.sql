CREATE OR REPLACE FUNCTION public.prgetnode(nid bigint) RETURNS TABLE(head_name text, mtch_rqrpdk boolean, sttn_unusid bigint, sttn_unrlid bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT DISTINCT t.head_name::text, t.mtch_rqrpdk::boolean, t.sttn_unusid::bigint, t.sttn_unrlid::bigint FROM rt_xactrgs t WHERE t.xc_del = false AND t.xc_arch = false AND t.mtch_envsrv = true AND t.mtch_prndid = prgetnode.nid LIMIT 2;
END
$routine$

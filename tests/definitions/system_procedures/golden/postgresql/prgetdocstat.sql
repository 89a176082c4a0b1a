CREATE OR REPLACE PROCEDURE public.prgetdocstat(INOUT return_status integer, IN id bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetdocstat_1';
  OPEN set_1 FOR SELECT s.doc, s.cache_misses, s.cache_hits, s.cache_avg, s.cache_count, s.cache_size, s.cache_timelimit, s.cache_sizelimit, s.state_misses, s.state_hits, s.state_avg, s.state_timelimit, s.histstate_misses, s.histstate_hits, s.histstate_avg, s.histstate_timelimit, s.view_misses, s.view_hits, s.view_avg, s.view_timelimit, s.histview_misses, s.histview_hits, s.histview_avg, s.histview_timelimit, s.adddoc, s.cache_sum2, s.cache_disp, s.state_sum2, s.state_disp, s.histstate_sum2, s.histstate_disp, s.view_sum2, s.view_disp, s.histview_sum2, s.histview_disp, s.abssize, s.state_collisions, s.histstate_collisions FROM tbldocstats s WHERE s.id = prgetdocstat.id;
END
$routine$

CREATE PROCEDURE prgetdocstat
@id	BigInt
AS
SET NOCOUNT ON
SELECT doc, cache_misses, cache_hits, cache_avg, cache_count, cache_size, cache_timelimit, cache_sizelimit, state_misses, state_hits, state_avg, state_timelimit, histstate_misses, histstate_hits, histstate_avg, histstate_timelimit, view_misses, view_hits, view_avg, view_timelimit, histview_misses, histview_hits, histview_avg, histview_timelimit, adddoc, cache_sum2, cache_disp, state_sum2, state_disp, histstate_sum2, histstate_disp, view_sum2, view_disp, histview_sum2, histview_disp, abssize, state_collisions, histstate_collisions FROM dbo.tbldocstats WHERE id = @id
RETURN @@ERROR

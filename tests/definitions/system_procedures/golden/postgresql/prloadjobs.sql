CREATE OR REPLACE PROCEDURE public.prloadjobs(INOUT return_status integer, INOUT set_1 refcursor, INOUT set_2 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prloadjobs_1';
  set_2 := 'prloadjobs_2';
  OPEN set_1 FOR SELECT max(j.id) FROM tbljobs j;
  OPEN set_2 FOR SELECT j.id, j.uid, j.impuid, j.type, j.start, j.name, j.count, jl.status, jl.dt, j.data FROM tbljobs j LEFT JOIN tbljoblog jl ON jl.id = (SELECT max(l.id) FROM tbljoblog l WHERE l.jid = j.id) WHERE j.deleted = false;
END
$routine$

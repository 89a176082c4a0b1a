CREATE OR REPLACE PROCEDURE public.prdelstats(INOUT return_status integer, IN id bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblquerystats s WHERE s.id < prdelstats.id;
  DELETE FROM tblindexstats s WHERE s.id < prdelstats.id;
  DELETE FROM tblactstats s WHERE s.id < prdelstats.id;
  DELETE FROM tblsyncstats s WHERE s.id < prdelstats.id;
  DELETE FROM tbldocstats s WHERE s.id < prdelstats.id;
  DELETE FROM tblstatistics s WHERE s.id < prdelstats.id;
END
$routine$

CREATE OR REPLACE FUNCTION public.prgetdraftslist(userid bigint) RETURNS TABLE(draftlist text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT x.list FROM (SELECT CAST(xmlagg(xmlelement(name row, xmlattributes(
    d.userid AS "user", d.dkey AS dkey, d.label AS label, d.type AS type, d.tplabel AS tplabel,
    d.udate AS "update"))) AS text) AS list
    FROM drafts d WHERE d.userid = prgetdraftslist.userid) x
    WHERE x.list IS NOT NULL;
END
$routine$

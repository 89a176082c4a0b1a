CREATE OR REPLACE PROCEDURE public.prsavedraft(INOUT return_status integer, IN userid bigint, IN type text, IN dkey text, IN label text, IN tplabel text, IN clxml text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  prsavedraft.type := left(prsavedraft.type, 256);
  prsavedraft.dkey := left(prsavedraft.dkey, 32);
  prsavedraft.label := left(prsavedraft.label, 256);
  prsavedraft.tplabel := left(prsavedraft.tplabel, 256);
  IF NOT EXISTS (SELECT 1 FROM drafts d WHERE d.userid = prsavedraft.userid AND lower(d.dkey) = lower(prsavedraft.dkey)) THEN
    INSERT INTO drafts (dkey, userid, udate, type, label, tplabel, clxml)
      VALUES (prsavedraft.dkey, prsavedraft.userid, CAST(clock_timestamp() AS timestamp), prsavedraft.type,
        prsavedraft.label, prsavedraft.tplabel, prsavedraft.clxml);
  ELSE
    UPDATE drafts d SET udate = CAST(clock_timestamp() AS timestamp), label = prsavedraft.label,
      tplabel = prsavedraft.tplabel, clxml = prsavedraft.clxml
      WHERE d.userid = prsavedraft.userid AND lower(d.dkey) = lower(prsavedraft.dkey);
  END IF;
END
$routine$

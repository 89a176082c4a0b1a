-- history drops
-- history column changes
-- history table
CREATE TABLE ht_notes (__histid__ BigInt IDENTITY NOT NULL, dkey BigInt NOT NULL, userid BigInt NOT NULL, __histdt__ DateTime NOT NULL, version VarChar(32) NOT NULL DEFAULT '2.1''b', label VarChar(200) NULL, date DateTime NULL, optiona Bit NULL, optionb Bit NULL, numkey BigInt NULL, impersonate BigInt NULL)
-- end
-- history keys
ALTER TABLE ht_notes ADD CONSTRAINT pk_ht_notes PRIMARY KEY NONCLUSTERED(__histid__)
-- end
-- history indexes
CREATE INDEX i_ht_notes_dkey ON ht_notes(dkey DESC)
-- end
CREATE INDEX i_ht_notes_userid ON ht_notes(userid)
-- end
CREATE CLUSTERED INDEX i_ht_notes___histdt__ ON ht_notes(__histdt__)
-- end
CREATE INDEX i_ht_notes_impersonate ON ht_notes(impersonate)
-- end
-- main procedures
CREATE PROCEDURE pa_notes
@pdk	BigInt
AS
SELECT xc_del
FROM dbo.rt_notes
WHERE pdk = @pdk
-- end
-- archive procedures
CREATE PROCEDURE ph_notes
@dkey	BigInt
AS
SELECT __histid__, userid, __histdt__, version, label, date, optiona, optionb, numkey, impersonate FROM dbo.ht_notes WHERE dkey = @dkey ORDER BY __histdt__ DESC
-- end

CREATE PROCEDURE prsavedraft
@userid	BigInt,
@Type	VarChar(256),
@dkey	VarChar(32),
@Label	VarChar(256),
@TPLabel	VarChar(256),
@clXML	Text
AS
SET NOCOUNT ON
IF (SELECT COUNT(*) FROM dbo.drafts WHERE userid = @userid AND dkey = @dkey) = 0
INSERT INTO dbo.drafts (dkey, userid, udate, type, label, tplabel, clxml) VALUES (@dkey, @userid, GETDATE(), @Type, @Label, @TPLabel, @clXML)
ELSE
UPDATE dbo.drafts SET udate = GETDATE(), label = @Label, tplabel = @TPLabel, clxml = @clXML WHERE userid = @userid AND dkey = @dkey
RETURN @@ERROR

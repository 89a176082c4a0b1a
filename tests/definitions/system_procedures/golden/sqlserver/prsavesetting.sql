CREATE PROCEDURE prsavesetting
@user	BigInt,
@delete	Bit,
@type	VarChar(32),
@tbid	BigInt,
@xml	Text
AS
SET NOCOUNT ON
IF @delete = 1
DELETE FROM dbo.settings WHERE type = @type AND (userid = @user OR (userid IS NULL AND @user IS NULL)) AND (tbid = @tbid OR (tbid IS NULL AND @tbid IS NULL))
ELSE IF EXISTS (SELECT * FROM dbo.settings WHERE type = @type AND (userid = @user OR (userid IS NULL AND @user IS NULL)) AND (tbid = @tbid OR (tbid IS NULL AND @tbid IS NULL)))
UPDATE dbo.settings SET clxml = @xml WHERE type = @type AND (userid = @user OR (userid IS NULL AND @user IS NULL)) AND (tbid = @tbid OR (tbid IS NULL AND @tbid IS NULL))
ELSE
INSERT INTO dbo.settings (userid, type, tbid, clxml) VALUES (@user, @type, @tbid, @xml)
RETURN @@ERROR

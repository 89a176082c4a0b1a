CREATE PROCEDURE prgetdraftslist
@userid	BigInt
AS
SET NOCOUNT ON
SELECT userid AS 'user', dkey, label, type, tplabel, udate AS 'update' FROM dbo.drafts WHERE userid = @userid FOR XML RAW
RETURN @@ERROR

CREATE PROCEDURE prgetimapops
@mid	BigInt
AS
SET NOCOUNT ON
SELECT tp, spec, doc, dkey, note, mkey, dt FROM dbo.tblmailacts WHERE mid = @mid ORDER BY dt
RETURN @@ERROR

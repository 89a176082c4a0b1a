CREATE PROCEDURE prgetimapfld
@profile	BigInt,
@uidval	BigInt
AS
SET NOCOUNT ON
SELECT name, uidnext, exist, highmodseq, recent, unseen, changes, deldt FROM dbo.tblmailfolds WHERE profile = @profile AND uidval = @uidval
IF @@ROWCOUNT > 0 UPDATE dbo.tblmailfolds SET deldt = NULL, sign = 0 WHERE profile = @profile AND uidval = @uidval
RETURN @@ERROR

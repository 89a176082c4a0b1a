CREATE PROCEDURE praddimapfld
@profile	BigInt,
@name	VarChar(256),
@uidval	BigInt,
@uidnext	BigInt,
@exist	BigInt,
@highmodseq	BigInt,
@recent	BigInt,
@unseen	BigInt
AS
INSERT INTO dbo.tblmailfolds (profile, uidval, name, uidnext, exist, highmodseq, recent, unseen, crdt, changes, deldt, sign) VALUES (@profile, @uidval, @name, @uidnext, @exist, @highmodseq, @recent, @unseen, GETDATE(), 0, NULL, 0)
RETURN @@ERROR

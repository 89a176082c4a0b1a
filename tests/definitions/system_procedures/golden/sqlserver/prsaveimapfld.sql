CREATE PROCEDURE prsaveimapfld
@profile	BigInt,
@uidval	BigInt,
@uidnext	BigInt,
@exist	BigInt,
@highmodseq	BigInt,
@recent	BigInt,
@unseen	BigInt,
@changes	BigInt
AS
UPDATE dbo.tblmailfolds SET uidnext = @uidnext, exist = @exist, highmodseq = @highmodseq, recent = @recent, unseen = @unseen, changes = @changes WHERE profile = @profile AND uidval = @uidval
RETURN @@ERROR

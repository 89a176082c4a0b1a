CREATE PROCEDURE prchimapmsgfld
@mid	BigInt,
@uidval	BigInt,
@uid	BigInt,
@crc	BigInt,
@size	BigInt
AS
UPDATE dbo.tblmailmsgs SET uidval = @uidval, uid = @uid, crc = @crc, size = @size, deldt = NULL WHERE mid = @mid
RETURN @@ERROR

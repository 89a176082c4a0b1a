CREATE PROCEDURE praddimapmsg
@mid	BigInt,
@profile	BigInt,
@uidval	BigInt,
@uid	BigInt,
@msgid	VarChar(512),
@size	BigInt,
@crc	BigInt,
@intdt	DateTime,
@answered	Bit,
@flagged	Bit,
@seen	Bit,
@draft	Bit,
@flags	VarChar(512),
@mine	Bit,
@procsd	Bit
AS
INSERT INTO dbo.tblmailmsgs (mid, profile, uidval, uid, msgid, size, crc, crdt, intdt, answered, flagged, seen, draft, flags, deldt, mine, procsd, xmlerr) VALUES (@mid, @profile, @uidval, @uid, @msgid, @size, @crc, GETDATE(), @intdt, @answered, @flagged, @seen, @draft, @flags, NULL, @mine, @procsd, 0)
RETURN @@ERROR

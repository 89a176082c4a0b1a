CREATE PROCEDURE prgetexchimaperrs
@profile	BigInt,
@uidval	BigInt
AS
SET NOCOUNT ON
SELECT m.mid, m.uid, m.msgid, m.size, m.crc, m.crdt, m.intdt, m.answered, m.flagged, m.seen, m.draft, m.flags, m.deldt, m.mine, m.procsd, m.xmlerr FROM dbo.tblmailmsgs m WHERE m.profile = @profile AND m.uidval = @uidval AND EXISTS (SELECT o.mid FROM dbo.tblmailmsgs o WHERE o.profile = m.profile AND o.uidval = m.uidval AND o.uid = m.uid AND o.mid <> m.mid) ORDER BY m.uid, m.intdt DESC
RETURN @@ERROR

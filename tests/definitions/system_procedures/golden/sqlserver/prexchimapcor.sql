CREATE PROCEDURE prexchimapcor
@profile	BigInt
AS
UPDATE m SET uid = NULL FROM dbo.tblmailmsgs m WHERE m.profile = @profile AND EXISTS (SELECT o.mid FROM dbo.tblmailmsgs o WHERE o.profile = m.profile AND o.uidval = m.uidval AND o.uid = m.uid AND o.mid <> m.mid)
RETURN @@ERROR

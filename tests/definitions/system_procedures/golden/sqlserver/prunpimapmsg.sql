CREATE PROCEDURE prunpimapmsg
@mid	BigInt,
@xmlerr	Bit
AS
UPDATE dbo.tblmailmsgs SET procsd = 1, xmlerr = @xmlerr WHERE mid = @mid
RETURN @@ERROR

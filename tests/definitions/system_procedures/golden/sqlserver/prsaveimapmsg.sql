CREATE PROCEDURE prsaveimapmsg
@mid	BigInt,
@answered	Bit,
@flagged	Bit,
@seen	Bit,
@draft	Bit,
@xmlerr	Bit,
@flags	VarChar(512)
AS
UPDATE dbo.tblmailmsgs SET answered = @answered, flagged = @flagged, seen = @seen, draft = @draft, xmlerr = @xmlerr, flags = @flags, deldt = NULL, procsd = 1 WHERE mid = @mid
RETURN @@ERROR

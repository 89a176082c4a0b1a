CREATE PROCEDURE prresetstprev
AS
UPDATE dbo.tblfilestat SET prevent = NULL WHERE prevent = 0
RETURN @@ERROR

CREATE PROCEDURE prchngstsize
AS
UPDATE dbo.tblfilestat SET opt = NULL WHERE opt = 0
RETURN @@ERROR

CREATE PROCEDURE prsetstprev
@name	VarChar(260),
@prev	Bit
AS
IF @prev = 1
UPDATE dbo.tblfilestat SET prevent = GETDATE() WHERE name = @name
ELSE
UPDATE dbo.tblfilestat SET prevent = 0, opt = 0 WHERE name = @name
RETURN @@ERROR

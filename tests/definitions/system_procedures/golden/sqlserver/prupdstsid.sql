CREATE PROCEDURE prupdstsid
@name	VarChar(260),
@sid	BigInt
AS
UPDATE dbo.tblfilestat SET sid = @sid WHERE name = @name
RETURN @@ERROR

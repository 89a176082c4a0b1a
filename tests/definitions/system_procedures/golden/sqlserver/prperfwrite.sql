CREATE PROCEDURE prperfwrite
@id	BigInt,
@txt	VarChar(4096)
AS
INSERT INTO dbo.tblperftest (id, txt) VALUES (@id, @txt)
RETURN @@ERROR

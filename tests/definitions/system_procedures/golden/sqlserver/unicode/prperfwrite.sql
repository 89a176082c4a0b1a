CREATE PROCEDURE prperfwrite
@id	BigInt,
@txt	NVarChar(4000)
AS
INSERT INTO dbo.tblperftest (id, txt) VALUES (@id, @txt)
RETURN @@ERROR

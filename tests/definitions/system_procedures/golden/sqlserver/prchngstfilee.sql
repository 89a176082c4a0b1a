CREATE PROCEDURE prchngstfilee
@old	VarChar(260),
@new	VarChar(260)
AS
DECLARE @err Int
UPDATE dbo.tblfiles SET name = @new WHERE name = @old
SET @err = @@ERROR
IF @err <> 0 RETURN @err
SET @new = 'files/' + @new
SET @old = 'files/' + @old
RETURN 0

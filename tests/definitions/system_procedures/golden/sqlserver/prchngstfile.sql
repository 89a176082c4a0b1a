CREATE PROCEDURE prchngstfile
@old	VarChar(260),
@new	VarChar(260)
AS
DECLARE @err Int
SET @old = LEFT(@old, 29)
SET @new = LEFT(@new, 29)
UPDATE dbo.tblfiles SET name = STUFF(name, 1, 29, @new) WHERE LEFT(name, 29) = @old
SET @err = @@ERROR
IF @err <> 0 RETURN @err
SET @new = 'files/' + @new
SET @old = 'files/' + @old
RETURN 0

CREATE PROCEDURE prchngstfile
@old	VarChar(260),
@new	VarChar(260)
AS
SET @old = LEFT(@old, 29)
SET @new = LEFT(@new, 29)
SET @new = 'files/' + @new
SET @old = 'files/' + @old
RETURN 0

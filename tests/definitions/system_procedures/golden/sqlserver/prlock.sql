CREATE PROCEDURE prlock
@userid	BigInt,
@id	BigInt,
@string	VarChar(200),
@till	Int
AS
SET NOCOUNT ON
DECLARE @now DateTime, @until DateTime, @holder BigInt
SET @now = GETDATE()
DELETE FROM dbo.tbllocks WHERE until <= @now
IF @@ERROR <> 0 RETURN 0
IF @till IS NULL SET @until = NULL ELSE SET @until = DATEADD(second, @till, @now)
SELECT @holder = userid FROM dbo.tbllocks WHERE id = @id AND string = @string
IF @@ROWCOUNT = 0
BEGIN
INSERT INTO dbo.tbllocks (id, string, userid, until) VALUES (@id, @string, @userid, @until)
IF @@ERROR <> 0 RETURN 0
RETURN 1
END
IF @holder = @userid
BEGIN
UPDATE dbo.tbllocks SET until = @until WHERE id = @id AND string = @string
IF @@ERROR <> 0 RETURN 0
RETURN 2
END
RETURN 3

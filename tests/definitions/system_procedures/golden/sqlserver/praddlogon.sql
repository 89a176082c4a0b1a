CREATE PROCEDURE praddlogon
@pwd	BigInt,
@user	BigInt,
@spid	SmallInt OUTPUT
AS
SET NOCOUNT ON
SET @spid = @@SPID
IF NOT EXISTS (SELECT lid FROM dbo.tbllogons WHERE lid = @spid)
BEGIN
INSERT INTO dbo.tbllogons (lid, pwd, uid) VALUES (@spid, @pwd, @user)
RETURN @@ERROR
END
RETURN -1

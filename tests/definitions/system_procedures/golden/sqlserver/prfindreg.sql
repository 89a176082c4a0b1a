CREATE PROCEDURE prfindreg
@ref	VarChar(32)
AS
SET NOCOUNT ON
DECLARE @err Int
BEGIN TRAN
SELECT uid, pars, resp, cnt, optroles, denypage, CAST(CASE WHEN deldt IS NULL AND (till IS NULL OR till > GETDATE()) AND (cnt IS NULL OR cnt > 0) THEN 1 ELSE 0 END AS Bit) AS valid, login, what, resp_red, deny_red, impersonate, req FROM dbo.tblregister WITH (UPDLOCK, HOLDLOCK) WHERE ref = @ref
IF @@ROWCOUNT > 0
BEGIN
UPDATE dbo.tblregister SET cnt = cnt - 1 WHERE ref = @ref AND deldt IS NULL AND (till IS NULL OR till > GETDATE()) AND (cnt IS NULL OR cnt > 0) AND cnt IS NOT NULL
SET @err = @@ERROR
IF @err <> 0
BEGIN
ROLLBACK TRAN
RETURN @err
END
END
COMMIT TRAN
RETURN @@ERROR

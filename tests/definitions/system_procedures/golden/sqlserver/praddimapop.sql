CREATE PROCEDURE praddimapop
@mid	BigInt,
@tp	VarChar(16),
@spec	VarChar(255),
@doc	VarChar(128),
@dkey	BigInt,
@note	VarChar(512),
@mkey	BigInt
AS
INSERT INTO dbo.tblmailacts (mid, tp, spec, doc, dkey, note, mkey, dt) VALUES (@mid, @tp, @spec, @doc, @dkey, @note, @mkey, GETDATE())
RETURN @@ERROR

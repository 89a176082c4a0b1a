CREATE PROCEDURE prgetmessages
@recipient	BigInt
AS
SET NOCOUNT ON
SELECT id, sender, type, submit, msg, data, avoidjoin FROM dbo.messages WHERE recipient = @recipient AND delivered IS NULL ORDER BY id
RETURN 0

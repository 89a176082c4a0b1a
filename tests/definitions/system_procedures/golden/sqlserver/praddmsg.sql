CREATE PROCEDURE praddmsg
@id	BigInt,
@sender	BigInt,
@recipient	BigInt,
@type	BigInt,
@submit	DateTime,
@msg	VarChar(900),
@data	VarBinary(6144),
@avoidjoin	Bit
AS
INSERT INTO dbo.messages (id, sender, recipient, type, submit, delivered, msg, data, avoidjoin) VALUES (@id, @sender, @recipient, @type, @submit, NULL, @msg, @data, @avoidjoin)
RETURN @@ERROR

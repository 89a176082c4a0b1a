CREATE PROCEDURE praddjob
@id	BigInt,
@uid	BigInt,
@impuid	BigInt,
@type	BigInt,
@start	DateTime,
@name	VarChar(128),
@data	Text
AS
INSERT INTO dbo.tbljobs (id, uid, impuid, type, start, deleted, name, count, data, dt) VALUES (@id, @uid, @impuid, @type, @start, 0, @name, 0, @data, GETDATE())
RETURN @@ERROR

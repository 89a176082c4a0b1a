CREATE PROCEDURE prsavestore
@sid	BigInt,
@name	VarChar(128),
@path	VarChar(260),
@chdt	DateTime,
@prior	BigInt,
@reserve	BigInt
AS
UPDATE dbo.tblstores SET name = @name, path = @path, chdt = @chdt, prior = @prior, reserve = @reserve WHERE sid = @sid
RETURN @@ERROR

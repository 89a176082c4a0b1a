CREATE PROCEDURE prloadjobs
AS
SET NOCOUNT ON
DECLARE @err Int
SELECT MAX(id) FROM dbo.tbljobs
SET @err = @@ERROR
IF @err <> 0 RETURN @err
SELECT j.id, j.uid, j.impuid, j.type, j.start, j.name, j.count, jl.status, jl.dt, j.data FROM dbo.tbljobs j LEFT JOIN dbo.tbljoblog jl ON jl.id = (SELECT MAX(l.id) FROM dbo.tbljoblog l WHERE l.jid = j.id) WHERE j.deleted = 0
RETURN @@ERROR

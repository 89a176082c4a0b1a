-- history drops
-- history column changes
-- history table
CREATE TABLE ht_orders (__histid__ BigInt IDENTITY NOT NULL, dkey BigInt NOT NULL, userid BigInt NOT NULL, __histdt__ DateTime NOT NULL, version VarChar(32) NOT NULL DEFAULT '2.1''b', label VarChar(200) NULL, date DateTime NULL, optiona Bit NULL, optionb Bit NULL, numkey BigInt NULL, impersonate BigInt NULL)
-- end
-- history keys
ALTER TABLE ht_orders ADD CONSTRAINT pk_ht_orders PRIMARY KEY NONCLUSTERED(__histid__)
-- end
-- history indexes
CREATE INDEX i_ht_orders_dkey ON ht_orders(dkey DESC)
-- end
CREATE INDEX i_ht_orders_userid ON ht_orders(userid)
-- end
CREATE CLUSTERED INDEX i_ht_orders___histdt__ ON ht_orders(__histdt__)
-- end
CREATE INDEX i_ht_orders_impersonate ON ht_orders(impersonate)
-- end
-- main procedures
CREATE PROCEDURE pt_orders
@dkey	BigInt,
@t	DateTime,
@d	DateTime
AS
DECLARE @err Integer
UPDATE dbo.rt_orders SET chdt = @d, chtm = @t WHERE pdk = @dkey
SET @err = @@ERROR
IF @err <> 0 RETURN @err
RETURN 0
-- end
CREATE PROCEDURE pe_orders
@pdk	BigInt
AS
IF @@ERROR = 0 UPDATE dbo.rt_orders SET note = NULL, secret = NULL, flag = 0, born = '1900-01-01' WHERE pdk = @pdk
IF @@ERROR = 0 UPDATE dbo.rt_orders_items SET qty = NULL WHERE tdk = @pdk
IF @@ERROR = 0 UPDATE dbo.rt_customers SET name = NULL WHERE pdk IN (SELECT a.fdk1 FROM dbo.rt_orders AS a WHERE a.pdk = @pdk)
RETURN @@ERROR
-- end
CREATE PROCEDURE pa_orders
@pdk	BigInt
AS
SELECT xc_del
FROM dbo.rt_orders
WHERE pdk = @pdk
-- end
CREATE PROCEDURE pd_orders
@pdk	BigInt
AS
IF @@ERROR = 0 DELETE FROM dbo.rt_orders_xc_add WHERE tdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.rt_orders_items_parts WHERE tdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.rt_orders_items WHERE tdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.rt_orders WHERE pdk = @pdk
RETURN @@ERROR
-- end
-- archive procedures
CREATE PROCEDURE ph_orders
@dkey	BigInt
AS
SELECT __histid__, userid, __histdt__, version, label, date, optiona, optionb, numkey, impersonate FROM dbo.ht_orders WHERE dkey = @dkey ORDER BY __histdt__ DESC
-- end
CREATE PROCEDURE pt_orders
@dkey	BigInt,
@t	DateTime,
@d	DateTime,
@dt	DateTime,
@author	BigInt,
@impersonate BigInt = NULL,
@label VarChar(200) = NULL,
@date DateTime = NULL,
@numkey BigInt = NULL,
@optionA Bit = NULL,
@optionB Bit = NULL
AS
DECLARE @err Integer
INSERT INTO dbo.rt_orders (__histdt__, pdk, chdt, chtm, xc_del, xc_auth, fdk1, note, secret, flag, born, plain) 
SELECT TOP 1 @dt, pdk, @d, @t, xc_del, xc_auth, fdk1, note, secret, flag, born, plain
FROM dbo.rt_orders
WHERE pdk = @dkey
ORDER BY __histid__ DESC
SET @err = @@ERROR
IF @err <> 0 RETURN @err
INSERT INTO dbo.ht_orders (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (@dkey, @author, @impersonate, @dt, @label, @date, @optionA, @optionB, @numkey)
SET @err = @@ERROR
IF @err <> 0 RETURN @err
RETURN 0
-- end
CREATE PROCEDURE pe_orders
@pdk	BigInt
AS
IF @@ERROR = 0 UPDATE dbo.rt_orders SET note = NULL, secret = NULL, flag = 0, born = '1900-01-01' WHERE pdk = @pdk
IF @@ERROR = 0 UPDATE dbo.rt_orders_items SET qty = NULL WHERE tdk = @pdk
IF @@ERROR = 0 UPDATE dbo.rt_customers SET name = NULL WHERE pdk IN (SELECT a.fdk1 FROM dbo.rt_orders AS a WHERE a.pdk = @pdk)
RETURN @@ERROR
-- end
CREATE PROCEDURE pa_orders
@pdk	BigInt
AS
SELECT 20, __histid__, pdk, secret FROM dbo.rt_orders WHERE pdk = @pdk
SELECT 21, __histid__, psk FROM dbo.rt_orders_items WHERE tdk = @pdk
SELECT 10, __histid__, pdk, name FROM dbo.rt_customers WHERE pdk IN (SELECT a.fdk1 FROM dbo.rt_orders AS a WHERE a.pdk = @pdk)

-- end
CREATE PROCEDURE pd_orders
@pdk	BigInt
AS
IF @@ERROR = 0 DELETE FROM dbo.rt_orders_xc_add WHERE tdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.rt_orders_items_parts WHERE tdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.rt_orders_items WHERE tdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.rt_orders WHERE pdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.ht_orders WHERE dkey = @pdk
RETURN @@ERROR
-- end

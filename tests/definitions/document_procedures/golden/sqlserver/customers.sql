-- history drops
-- history column changes
-- history table
CREATE TABLE ht_customers (__histid__ BigInt IDENTITY NOT NULL, dkey BigInt NOT NULL, userid BigInt NOT NULL, __histdt__ DateTime NOT NULL, version VarChar(32) NOT NULL DEFAULT '2.1''b', label VarChar(200) NULL, date DateTime NULL, optiona Bit NULL, optionb Bit NULL, numkey BigInt NULL, impersonate BigInt NULL)
-- end
-- history keys
ALTER TABLE ht_customers ADD CONSTRAINT pk_ht_customers PRIMARY KEY NONCLUSTERED(__histid__)
-- end
-- history indexes
CREATE INDEX i_ht_customers_dkey ON ht_customers(dkey DESC)
-- end
CREATE INDEX i_ht_customers_userid ON ht_customers(userid)
-- end
CREATE CLUSTERED INDEX i_ht_customers___histdt__ ON ht_customers(__histdt__)
-- end
CREATE INDEX i_ht_customers_impersonate ON ht_customers(impersonate)
-- end
-- main procedures
CREATE PROCEDURE pt_customers
@dkey	BigInt,
@t	DateTime,
@d	DateTime
AS
RETURN 0
-- end
CREATE PROCEDURE pe_customers
@pdk	BigInt
AS
IF @@ERROR = 0 UPDATE dbo.rt_customers SET name = NULL WHERE pdk = @pdk
RETURN @@ERROR
-- end
CREATE PROCEDURE pa_customers
@pdk	BigInt
AS
SELECT xc_del
FROM dbo.rt_customers
WHERE pdk = @pdk
-- end
CREATE PROCEDURE pf_customers
@pdk	BigInt
AS
SELECT 'orders' AS document, 'rt_orders' AS array, 'fdk1' AS keyname, r.pdk AS dkey, r.pdk AS pkey FROM dbo.rt_orders AS r WHERE r.fdk1 = @pdk
UNION
SELECT 'orders' AS document, 'rt_orders_items' AS array, 'fdk2' AS keyname, r.tdk AS dkey, r.psk AS pkey FROM dbo.rt_orders_items AS r WHERE r.fdk2 = @pdk
UNION
SELECT 'orders' AS document, 'rt_orders_items' AS array, 'fsk1' AS keyname, r.tdk AS dkey, r.psk AS pkey FROM dbo.rt_orders_items AS r
JOIN dbo.rt_customers_addr AS a
ON r.fsk1 = a.psk
WHERE a.tdk = @pdk
-- end
CREATE PROCEDURE pd_customers
@pdk	BigInt
AS
IF @@ERROR = 0 DELETE FROM dbo.rt_customers_addr WHERE tdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.rt_customers WHERE pdk = @pdk
RETURN @@ERROR
-- end
-- archive procedures
CREATE PROCEDURE ph_customers
@dkey	BigInt
AS
SELECT __histid__, userid, __histdt__, version, label, date, optiona, optionb, numkey, impersonate FROM dbo.ht_customers WHERE dkey = @dkey ORDER BY __histdt__ DESC
-- end
CREATE PROCEDURE pt_customers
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
INSERT INTO dbo.rt_customers (__histdt__, pdk, name) 
SELECT TOP 1 @dt, pdk, name
FROM dbo.rt_customers
WHERE pdk = @dkey
ORDER BY __histid__ DESC
SET @err = @@ERROR
IF @err <> 0 RETURN @err
INSERT INTO dbo.ht_customers (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (@dkey, @author, @impersonate, @dt, @label, @date, @optionA, @optionB, @numkey)
SET @err = @@ERROR
IF @err <> 0 RETURN @err
RETURN 0
-- end
CREATE PROCEDURE pe_customers
@pdk	BigInt
AS
IF @@ERROR = 0 UPDATE dbo.rt_customers SET name = NULL WHERE pdk = @pdk
RETURN @@ERROR
-- end
CREATE PROCEDURE pa_customers
@pdk	BigInt
AS
SELECT 10, __histid__, pdk, name FROM dbo.rt_customers WHERE pdk = @pdk

-- end
CREATE PROCEDURE pf_customers
@pdk	BigInt
AS
SELECT 'orders' AS document, 'rt_orders' AS array, 'fdk1' AS keyname, r.pdk AS dkey, r.pdk AS pkey FROM dbo.rt_orders AS r WHERE r.fdk1 = @pdk
UNION
SELECT 'orders' AS document, 'rt_orders_items' AS array, 'fdk2' AS keyname, r.tdk AS dkey, r.psk AS pkey FROM dbo.rt_orders_items AS r WHERE r.fdk2 = @pdk
UNION
SELECT 'orders' AS document, 'rt_orders_items' AS array, 'fsk1' AS keyname, r.tdk AS dkey, r.psk AS pkey FROM dbo.rt_orders_items AS r
JOIN dbo.rt_customers_addr AS a
ON r.fsk1 = a.psk
WHERE a.tdk = @pdk
-- end
CREATE PROCEDURE pd_customers
@pdk	BigInt
AS
IF @@ERROR = 0 UPDATE dbo.rt_orders SET fdk1 = NULL WHERE fdk1 = @pdk
IF @@ERROR = 0 UPDATE dbo.rt_orders_items SET fdk2 = NULL WHERE fdk2 = @pdk
IF @@ERROR = 0 UPDATE dbo.rt_orders_items SET fsk1 = NULL WHERE fsk1 IN (SELECT psk FROM dbo.rt_customers_addr WHERE tdk = @pdk)
IF @@ERROR = 0 DELETE FROM dbo.rt_customers_addr WHERE tdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.rt_customers WHERE pdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.ht_customers WHERE dkey = @pdk
RETURN @@ERROR
-- end

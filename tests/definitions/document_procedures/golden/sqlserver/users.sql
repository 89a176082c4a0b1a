-- history drops
-- history column changes
-- history table
CREATE TABLE ht_users (__histid__ BigInt IDENTITY NOT NULL, dkey BigInt NOT NULL, userid BigInt NOT NULL, __histdt__ DateTime NOT NULL, version VarChar(32) NOT NULL DEFAULT '2.1''b', label VarChar(200) NULL, date DateTime NULL, optiona Bit NULL, optionb Bit NULL, numkey BigInt NULL, impersonate BigInt NULL)
-- end
-- history keys
ALTER TABLE ht_users ADD CONSTRAINT pk_ht_users PRIMARY KEY NONCLUSTERED(__histid__)
-- end
-- history indexes
CREATE INDEX i_ht_users_dkey ON ht_users(dkey DESC)
-- end
CREATE INDEX i_ht_users_userid ON ht_users(userid)
-- end
CREATE CLUSTERED INDEX i_ht_users___histdt__ ON ht_users(__histdt__)
-- end
CREATE INDEX i_ht_users_impersonate ON ht_users(impersonate)
-- end
-- main procedures
CREATE PROCEDURE pt_users
@dkey	BigInt,
@t	DateTime,
@d	DateTime
AS
RETURN 0
-- end
CREATE PROCEDURE pa_users
@pdk	BigInt
AS
SELECT xc_del
FROM dbo.rt_users
WHERE pdk = @pdk
-- end
CREATE PROCEDURE pf_users
@pdk	BigInt
AS
SELECT 'orders' AS document, 'rt_orders' AS array, 'xc_auth' AS keyname,  pdk AS dkey, pdk AS pkey FROM dbo.rt_orders WHERE xc_auth = @pdk
UNION
SELECT 'orders' AS document, 'rt_orders_items' AS array, 'xc_lauth' AS keyname,  tdk AS dkey, psk AS pkey FROM dbo.rt_orders_items WHERE xc_lauth = @pdk
UNION
SELECT 'Setting' AS document, 'settings' AS array, 'userid' AS keyname, 0 AS dkey, id AS pkey FROM dbo.settings WHERE userid = @pdk
UNION
SELECT 'Draft' AS document, 'drafts' AS array, 'userid' AS keyname, 0 AS dkey, 0 AS pkey FROM dbo.drafts WHERE userid = @pdk
UNION
SELECT 'GeneralLock' AS document, 'tbllocks' AS array, 'userid' AS keyname, 0 AS dkey, id AS pkey FROM dbo.tbllocks WHERE userid = @pdk
UNION
SELECT 'QueryLogon' AS document, 'tbllogons' AS array, 'uid' AS keyname, 0 AS dkey, lid AS pkey FROM dbo.tbllogons WHERE uid = @pdk
UNION
SELECT 'TempFile' AS document, 'tblfiles' AS array, 'uid' AS keyname, 0 AS dkey, 0 AS pkey FROM dbo.tblfiles WHERE uid = @pdk
UNION
SELECT 'CronJob' AS document, 'tbljobs' AS array, 'uid' AS keyname, 0 AS dkey, id AS pkey FROM dbo.tbljobs WHERE uid = @pdk
UNION
SELECT 'Message' AS document, 'messages' AS array, 'sender' AS keyname, 0 AS dkey, id AS pkey FROM dbo.messages WHERE sender = @pdk
UNION
SELECT 'Message' AS document, 'messages' AS array, 'recipient' AS keyname, 0 AS dkey, id AS pkey FROM dbo.messages WHERE recipient = @pdk
UNION
SELECT 'Register' AS document, 'tblregister' AS array, 'uid' AS keyname, 0 AS dkey, 0 AS pkey FROM dbo.tblregister WHERE uid = @pdk
-- end
CREATE PROCEDURE pd_users
@pdk	BigInt
AS
IF @@ERROR = 0 UPDATE dbo.rt_orders SET xc_auth = 0 WHERE xc_auth = @pdk
IF @@ERROR = 0 UPDATE dbo.rt_orders_items SET xc_lauth = 0 WHERE xc_lauth = @pdk
IF @@ERROR = 0 UPDATE dbo.settings SET userid = 0 WHERE userid = @pdk
IF @@ERROR = 0 UPDATE dbo.drafts SET userid = 0 WHERE userid = @pdk
IF @@ERROR = 0 UPDATE dbo.tbllocks SET userid = 0 WHERE userid = @pdk
IF @@ERROR = 0 UPDATE dbo.tbllogons SET uid = 0 WHERE uid = @pdk
IF @@ERROR = 0 UPDATE dbo.tblfiles SET uid = 0 WHERE uid = @pdk
IF @@ERROR = 0 UPDATE dbo.tbljobs SET uid = 0 WHERE uid = @pdk
IF @@ERROR = 0 UPDATE dbo.messages SET sender = 0 WHERE sender = @pdk
IF @@ERROR = 0 UPDATE dbo.messages SET recipient = 0 WHERE recipient = @pdk
IF @@ERROR = 0 UPDATE dbo.tblregister SET uid = 0 WHERE uid = @pdk
IF @@ERROR = 0 DELETE FROM dbo.rt_users WHERE pdk = @pdk
RETURN @@ERROR
-- end
-- archive procedures
CREATE PROCEDURE ph_users
@dkey	BigInt
AS
SELECT __histid__, userid, __histdt__, version, label, date, optiona, optionb, numkey, impersonate FROM dbo.ht_users WHERE dkey = @dkey ORDER BY __histdt__ DESC
-- end
CREATE PROCEDURE pt_users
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
INSERT INTO dbo.rt_users (__histdt__, pdk, login) 
SELECT TOP 1 @dt, pdk, login
FROM dbo.rt_users
WHERE pdk = @dkey
ORDER BY __histid__ DESC
SET @err = @@ERROR
IF @err <> 0 RETURN @err
INSERT INTO dbo.ht_users (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (@dkey, @author, @impersonate, @dt, @label, @date, @optionA, @optionB, @numkey)
SET @err = @@ERROR
IF @err <> 0 RETURN @err
RETURN 0
-- end
CREATE PROCEDURE pf_users
@pdk	BigInt
AS
SELECT 'orders' AS document, 'rt_orders' AS array, 'xc_auth' AS keyname,  pdk AS dkey, pdk AS pkey FROM dbo.rt_orders WHERE xc_auth = @pdk
UNION
SELECT 'orders' AS document, 'rt_orders_items' AS array, 'xc_lauth' AS keyname,  tdk AS dkey, psk AS pkey FROM dbo.rt_orders_items WHERE xc_lauth = @pdk
UNION
SELECT 'x_users' AS document, 'ht_users' AS array, 'userid' AS keyname, dkey AS dkey, __histid__ AS pkey FROM dbo.ht_users WHERE userid = @pdk
UNION
SELECT 'customers' AS document, 'ht_customers' AS array, 'userid' AS keyname, dkey AS dkey, __histid__ AS pkey FROM dbo.ht_customers WHERE userid = @pdk
UNION
SELECT 'orders' AS document, 'ht_orders' AS array, 'userid' AS keyname, dkey AS dkey, __histid__ AS pkey FROM dbo.ht_orders WHERE userid = @pdk
UNION
SELECT 'notes' AS document, 'ht_notes' AS array, 'userid' AS keyname, dkey AS dkey, __histid__ AS pkey FROM dbo.ht_notes WHERE userid = @pdk
-- end
CREATE PROCEDURE pd_users
@pdk	BigInt
AS
IF @@ERROR = 0 UPDATE dbo.rt_orders SET xc_auth = 0 WHERE xc_auth = @pdk
IF @@ERROR = 0 UPDATE dbo.rt_orders_items SET xc_lauth = 0 WHERE xc_lauth = @pdk
IF @@ERROR = 0 UPDATE dbo.ht_users SET userid = 0 WHERE userid = @pdk
IF @@ERROR = 0 UPDATE dbo.ht_customers SET userid = 0 WHERE userid = @pdk
IF @@ERROR = 0 UPDATE dbo.ht_orders SET userid = 0 WHERE userid = @pdk
IF @@ERROR = 0 UPDATE dbo.ht_notes SET userid = 0 WHERE userid = @pdk
IF @@ERROR = 0 DELETE FROM dbo.rt_users WHERE pdk = @pdk
IF @@ERROR = 0 DELETE FROM dbo.ht_users WHERE dkey = @pdk
RETURN @@ERROR
-- end

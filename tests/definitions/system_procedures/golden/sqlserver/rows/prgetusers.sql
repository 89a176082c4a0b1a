CREATE PROCEDURE prgetusers
AS
SET NOCOUNT ON
SELECT MAX(id) FROM dbo.messages
SELECT COUNT(*) FROM dbo.rt_users_usr WHERE login IS NOT NULL AND login <> '' AND __deleted__ = 0
SELECT psk, login, __role__, __dname__, secret, __email__, __r_admin__, __r_power__, __r_db__, __r_stat__, __r_guest__, __r_import__, __r_export__, __r_unlock__, __r_live__, __r_manage__, __r_files__, __r_pubsaves__, __r_fimport__, __r_dorequest__, __r_doaction__, __r_repeat__, __folder__, __team__, __function__, __division__, __intid__, __firstname__, __lastname__, __title__, __degree__, __intstr__, __assistant__, __phone__, __mobile__, __address__, __notes__, __sms_auth__, __lang__, __r_publoads__, __mail_profile__, __r_impersonate__, __impersonate__ FROM dbo.rt_users_usr WHERE login IS NOT NULL AND login <> '' AND __deleted__ = 0 ORDER BY psk
RETURN @@ERROR

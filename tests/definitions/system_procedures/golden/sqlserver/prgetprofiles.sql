CREATE PROCEDURE prgetprofiles
AS
SET NOCOUNT ON
SELECT COUNT(*) FROM dbo.rt_xmlpr p WHERE (p.xc_del = 0 OR p.xc_del IS NULL) AND (p.xc_arch = 0 OR p.xc_arch IS NULL)
SELECT p.pdk, p.hdr_prfnm, p.smtp_srvr, p.smtp_port, p.smtp_sgnn, p.smtp_usrid, p.smtp_pssw, p.fdk1, p.smtp_scp, p.hdr_sndnm, p.hdr_frmadd, p.imap_srvr, p.imap_port, p.imap_sgnn, p.imap_usrid, p.imap_pssw, p.fdk2, p.imap_scp, p.hdr_mlusr, p.mthd_new, p.mthd_chng, p.mthd_dlt, p.fldr_ngtlst, p.imap_mxnmoflg, p.imap_mlinpr, p.sntstt_psscnt, p.sntstt_pssfll, p.sntstt_pssatt, p.sntstt_avdfl, p.imap_grnl, p.imap_avdund FROM dbo.rt_xmlpr p WHERE (p.xc_del = 0 OR p.xc_del IS NULL) AND (p.xc_arch = 0 OR p.xc_arch IS NULL) ORDER BY p.pdk
SELECT COUNT(*) FROM dbo.rt_xmlpr_fldr_fldr f JOIN dbo.rt_xmlpr p ON f.tdk = p.pdk WHERE f.__deleted__ = 0 AND (p.xc_del = 0 OR p.xc_del IS NULL) AND (p.xc_arch = 0 OR p.xc_arch IS NULL)
SELECT f.tdk, f.fldr, f.mpptp, f.dsct, f.prfr, f.rcprf, f.stsn, f.rcstsn FROM dbo.rt_xmlpr_fldr_fldr f JOIN dbo.rt_xmlpr p ON f.tdk = p.pdk WHERE f.__deleted__ = 0 AND (p.xc_del = 0 OR p.xc_del IS NULL) AND (p.xc_arch = 0 OR p.xc_arch IS NULL) ORDER BY f.tdk, f.fldr DESC
RETURN @@ERROR

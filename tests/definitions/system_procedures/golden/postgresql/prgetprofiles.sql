CREATE OR REPLACE PROCEDURE public.prgetprofiles(INOUT set_1 refcursor, INOUT set_2 refcursor, INOUT set_3 refcursor, INOUT set_4 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  set_1 := 'prgetprofiles_1';
  set_2 := 'prgetprofiles_2';
  set_3 := 'prgetprofiles_3';
  set_4 := 'prgetprofiles_4';
  OPEN set_1 FOR SELECT count(*) FROM rt_xmlpr p WHERE p.xc_del IS NOT TRUE AND p.xc_arch IS NOT TRUE;
  OPEN set_2 FOR SELECT p.pdk, p.hdr_prfnm, p.smtp_srvr, p.smtp_port, p.smtp_sgnn, p.smtp_usrid, p.smtp_pssw, p.fdk1, p.smtp_scp, p.hdr_sndnm, p.hdr_frmadd, p.imap_srvr, p.imap_port, p.imap_sgnn, p.imap_usrid, p.imap_pssw, p.fdk2, p.imap_scp, p.hdr_mlusr, p.mthd_new, p.mthd_chng, p.mthd_dlt, p.fldr_ngtlst, p.imap_mxnmoflg, p.imap_mlinpr, p.sntstt_psscnt, p.sntstt_pssfll, p.sntstt_pssatt, p.sntstt_avdfl, p.imap_grnl, p.imap_avdund FROM rt_xmlpr p WHERE p.xc_del IS NOT TRUE AND p.xc_arch IS NOT TRUE ORDER BY p.pdk;
  OPEN set_3 FOR SELECT count(*) FROM rt_xmlpr_fldr_fldr f JOIN rt_xmlpr p ON f.tdk = p.pdk WHERE f.__deleted__ = false AND p.xc_del IS NOT TRUE AND p.xc_arch IS NOT TRUE;
  OPEN set_4 FOR SELECT f.tdk, f.fldr, f.mpptp, f.dsct, f.prfr, f.rcprf, f.stsn, f.rcstsn FROM rt_xmlpr_fldr_fldr f JOIN rt_xmlpr p ON f.tdk = p.pdk WHERE f.__deleted__ = false AND p.xc_del IS NOT TRUE AND p.xc_arch IS NOT TRUE ORDER BY f.tdk, lower(f.fldr) DESC NULLS LAST;
END
$routine$

CREATE PROCEDURE prgetstat
@id	BigInt
AS
SET NOCOUNT ON
SELECT flags, system_query_misses, system_query_hits, system_query_avg, system_query_count, system_query_size, system_query_timelimit, system_query_sizelimit, system_draft_misses, system_draft_hits, system_draft_avg, system_draft_count, system_draft_size, system_draft_timelimit, system_draft_sizelimit, system_disposed, system_serviceloop, system_dberror, system_value, system_job_count, system_job_fimp, system_job_imp, system_job_exp, system_job_file, system_job_srv, system_job_act, system_job_req, web_requests, web_filerequests, web_xmlrequests, web_sessions, web_compcount, web_compression, web_webloop, web_disposed, web_value, web_misses, web_hits, web_avg, web_count, web_size, web_timelimit, web_sizelimit, exchange_exchangeloop, exchange_value, web_sum2, web_disp, mem, query_sum2, query_disp, draft_sum2, draft_disp, web_download, web_sessionsterm, web_sessionlasts, web_xmldown, web_soapdown, web_filedown, web_bigdown, system_users FROM dbo.tblstatistics WHERE id = @id
RETURN @@ERROR

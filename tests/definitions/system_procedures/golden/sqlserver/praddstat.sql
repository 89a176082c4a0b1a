CREATE PROCEDURE praddstat
@id	BigInt,
@flags	BigInt,
@system_query_misses	BigInt,
@system_query_hits	BigInt,
@system_query_avg	BigInt,
@system_query_count	BigInt,
@system_query_size	BigInt,
@system_query_timelimit	BigInt,
@system_query_sizelimit	BigInt,
@system_draft_misses	BigInt,
@system_draft_hits	BigInt,
@system_draft_avg	BigInt,
@system_draft_count	BigInt,
@system_draft_size	BigInt,
@system_draft_timelimit	BigInt,
@system_draft_sizelimit	BigInt,
@system_disposed	BigInt,
@system_serviceloop	BigInt,
@system_dberror	BigInt,
@system_value	BigInt,
@system_job_count	BigInt,
@system_job_fimp	BigInt,
@system_job_imp	BigInt,
@system_job_exp	BigInt,
@system_job_file	BigInt,
@system_job_srv	BigInt,
@system_job_act	BigInt,
@system_job_req	BigInt,
@web_requests	BigInt,
@web_filerequests	BigInt,
@web_xmlrequests	BigInt,
@web_sessions	BigInt,
@web_compcount	BigInt,
@web_compression	BigInt,
@web_webloop	BigInt,
@web_disposed	BigInt,
@web_value	BigInt,
@web_misses	BigInt,
@web_hits	BigInt,
@web_avg	BigInt,
@web_count	BigInt,
@web_size	BigInt,
@web_timelimit	BigInt,
@web_sizelimit	BigInt,
@exchange_exchangeloop	BigInt,
@exchange_value	BigInt,
@web_sum2	BigInt,
@web_disp	BigInt,
@mem	BigInt,
@query_sum2	BigInt,
@query_disp	BigInt,
@draft_sum2	BigInt,
@draft_disp	BigInt,
@web_download	BigInt,
@web_sessionsterm	BigInt,
@web_sessionlasts	BigInt,
@web_xmldown	BigInt,
@web_soapdown	BigInt,
@web_filedown	BigInt,
@web_bigdown	BigInt,
@system_users	BigInt
AS
DECLARE @err Int
DELETE FROM dbo.tblquerystats WHERE id = @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tblindexstats WHERE id = @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tblactstats WHERE id = @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tblsyncstats WHERE id = @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tbldocstats WHERE id = @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tblstatistics WHERE id = @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
INSERT INTO dbo.tblstatistics (id, flags, system_query_misses, system_query_hits, system_query_avg, system_query_count, system_query_size, system_query_timelimit, system_query_sizelimit, system_draft_misses, system_draft_hits, system_draft_avg, system_draft_count, system_draft_size, system_draft_timelimit, system_draft_sizelimit, system_disposed, system_serviceloop, system_dberror, system_value, system_job_count, system_job_fimp, system_job_imp, system_job_exp, system_job_file, system_job_srv, system_job_act, system_job_req, web_requests, web_filerequests, web_xmlrequests, web_sessions, web_compcount, web_compression, web_webloop, web_disposed, web_value, web_misses, web_hits, web_avg, web_count, web_size, web_timelimit, web_sizelimit, exchange_exchangeloop, exchange_value, web_sum2, web_disp, mem, query_sum2, query_disp, draft_sum2, draft_disp, web_download, web_sessionsterm, web_sessionlasts, web_xmldown, web_soapdown, web_filedown, web_bigdown, system_users) VALUES (@id, @flags, @system_query_misses, @system_query_hits, @system_query_avg, @system_query_count, @system_query_size, @system_query_timelimit, @system_query_sizelimit, @system_draft_misses, @system_draft_hits, @system_draft_avg, @system_draft_count, @system_draft_size, @system_draft_timelimit, @system_draft_sizelimit, @system_disposed, @system_serviceloop, @system_dberror, @system_value, @system_job_count, @system_job_fimp, @system_job_imp, @system_job_exp, @system_job_file, @system_job_srv, @system_job_act, @system_job_req, @web_requests, @web_filerequests, @web_xmlrequests, @web_sessions, @web_compcount, @web_compression, @web_webloop, @web_disposed, @web_value, @web_misses, @web_hits, @web_avg, @web_count, @web_size, @web_timelimit, @web_sizelimit, @exchange_exchangeloop, @exchange_value, @web_sum2, @web_disp, @mem, @query_sum2, @query_disp, @draft_sum2, @draft_disp, @web_download, @web_sessionsterm, @web_sessionlasts, @web_xmldown, @web_soapdown, @web_filedown, @web_bigdown, @system_users)
RETURN @@ERROR

CREATE PROCEDURE praddperf
@cpu	BigInt,
@alloc	BigInt,
@rand	BigInt,
@cpuint	BigInt,
@write	BigInt,
@hash	BigInt,
@del	BigInt,
@act_read	BigInt,
@act_write	BigInt,
@act_del	BigInt,
@hist_read	BigInt,
@hist_write	BigInt,
@hist_del	BigInt,
@web_read	BigInt,
@web_write	BigInt,
@web_del	BigInt,
@files_read	BigInt,
@files_write	BigInt,
@files_del	BigInt,
@sweb_read	BigInt,
@sweb_write	BigInt,
@sweb_del	BigInt,
@sfiles_read	BigInt,
@sfiles_write	BigInt,
@sfiles_del	BigInt
AS
INSERT INTO dbo.tblperf (dt, cpu, alloc, rand, cpuint, write, hash, del, act_read, act_write, act_del, hist_read, hist_write, hist_del, web_read, web_write, web_del, files_read, files_write, files_del, sweb_read, sweb_write, sweb_del, sfiles_read, sfiles_write, sfiles_del) VALUES (GETDATE(), @cpu, @alloc, @rand, @cpuint, @write, @hash, @del, @act_read, @act_write, @act_del, @hist_read, @hist_write, @hist_del, @web_read, @web_write, @web_del, @files_read, @files_write, @files_del, @sweb_read, @sweb_write, @sweb_del, @sfiles_read, @sfiles_write, @sfiles_del)
RETURN @@ERROR

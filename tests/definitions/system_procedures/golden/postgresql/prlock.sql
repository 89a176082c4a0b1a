CREATE OR REPLACE PROCEDURE public.prlock(INOUT return_status integer, IN userid bigint, IN id bigint, IN string text, IN till integer) LANGUAGE plpgsql AS $routine$
DECLARE
  moment timestamp := CAST(clock_timestamp() AS timestamp);
  expiry timestamp;
  holder bigint;
BEGIN
  return_status := 0;
  prlock.string := left(prlock.string, 200);
  BEGIN
    DELETE FROM tbllocks l WHERE l.until <= moment;
  EXCEPTION WHEN OTHERS THEN
    RETURN;
  END;
  IF prlock.till IS NOT NULL THEN
    expiry := moment + prlock.till * interval '1 second';
  END IF;
  SELECT l.userid INTO holder FROM tbllocks l WHERE l.id = prlock.id AND lower(l.string) = lower(prlock.string);
  IF NOT FOUND THEN
    BEGIN
      INSERT INTO tbllocks (id, string, userid, until) VALUES (prlock.id, prlock.string, prlock.userid, expiry);
      return_status := 1;
    EXCEPTION WHEN OTHERS THEN
      return_status := 0;
    END;
    RETURN;
  END IF;
  IF holder = prlock.userid THEN
    BEGIN
      UPDATE tbllocks l SET until = expiry WHERE l.id = prlock.id AND lower(l.string) = lower(prlock.string);
      return_status := 2;
    EXCEPTION WHEN OTHERS THEN
      return_status := 0;
    END;
    RETURN;
  END IF;
  return_status := 3;
END
$routine$

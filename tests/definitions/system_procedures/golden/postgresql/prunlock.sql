CREATE OR REPLACE PROCEDURE public.prunlock(INOUT return_status integer, IN userid bigint, IN id bigint, IN string text) LANGUAGE plpgsql AS $routine$
DECLARE
  holder bigint;
BEGIN
  return_status := 0;
  prunlock.string := left(prunlock.string, 200);
  BEGIN
    DELETE FROM tbllocks l WHERE l.until <= CAST(clock_timestamp() AS timestamp);
  EXCEPTION WHEN OTHERS THEN
    RETURN;
  END;
  IF prunlock.userid IS NOT NULL THEN
    SELECT l.userid INTO holder FROM tbllocks l WHERE l.id = prunlock.id AND lower(l.string) = lower(prunlock.string);
    IF NOT FOUND THEN
      return_status := 2;
      RETURN;
    END IF;
    IF holder <> prunlock.userid THEN
      return_status := 3;
      RETURN;
    END IF;
  END IF;
  BEGIN
    DELETE FROM tbllocks l WHERE l.id = prunlock.id AND lower(l.string) = lower(prunlock.string);
    return_status := 1;
  EXCEPTION WHEN OTHERS THEN
    return_status := 0;
  END;
END
$routine$

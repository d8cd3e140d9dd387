/* A code names one row of a price list (the price loader refuses a list
   whose codes repeat). The unique key makes two writers of one code - two
   automation clients, two workstations - end with one row: the second insert
   is refused and becomes an update of the first row. Rows without a code are
   not concerned. A database that holds repeated codes already keeps them and
   gets a plain index on the same columns instead (the look-ups by code stay
   fast; the program's own writers still find the row before they insert). */

SET SQL DIALECT 3;

SET TERM ^ ;

EXECUTE BLOCK AS
BEGIN
  IF (EXISTS (SELECT 1 FROM PRICES P
              WHERE P.CODE IS NOT NULL
              GROUP BY P.ID_PRICES_HEADER, P.CODE
              HAVING COUNT(*) > 1)) THEN
    EXECUTE STATEMENT 'CREATE INDEX IX_PRICES_HEADER_CODE ON PRICES (ID_PRICES_HEADER, CODE)';
  ELSE
    EXECUTE STATEMENT 'CREATE UNIQUE INDEX UX_PRICES_HEADER_CODE ON PRICES (ID_PRICES_HEADER, CODE)';
END^

SET TERM ; ^

COMMIT;

UPDATE DB_VARS SET DB_VERSION = 25;

COMMIT;

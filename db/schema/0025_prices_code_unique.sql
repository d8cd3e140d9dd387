/* A code names one row of a price list (the price loader refuses a list
   whose codes repeat). Rows without a code may repeat within a list.

   IX_PRICES_HEADER_CODE (script 0013) serves the look-ups of a row by list
   and code. UX_PRICES_HEADER_CODE makes two writers of one code - two automation
   clients, two workstations - end with one row: the second insert is refused
   and becomes an update of the first row. Its key is "list/code", NULL for a
   row without a code, so that those rows are not concerned. A database that
   holds repeated codes already keeps them and has the look-up index only
   (the program's own writers still find the row before they insert). */

SET SQL DIALECT 3;

SET TERM ^ ;

EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM PRICES P
                  WHERE P.CODE IS NOT NULL
                  GROUP BY P.ID_PRICES_HEADER, P.CODE
                  HAVING COUNT(*) > 1)) THEN
    EXECUTE STATEMENT 'CREATE UNIQUE INDEX UX_PRICES_HEADER_CODE ON PRICES '
                      || 'COMPUTED BY (IIF(CODE IS NULL, NULL, ID_PRICES_HEADER || ''/'' || CODE))';
END^

SET TERM ; ^

COMMIT;

UPDATE DB_VARS SET DB_VERSION = 25;

COMMIT;

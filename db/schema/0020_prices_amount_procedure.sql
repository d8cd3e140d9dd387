/* Writes the stock amount of one price row: updates its PRICES_AMOUNT row,
   or adds it when the row has none yet. A price row that does not exist is
   refused by the foreign key. */

SET SQL DIALECT 3;
SET AUTODDL ON;

SET TERM ^ ;

CREATE OR ALTER PROCEDURE TAB_PRICES_AMOUNT_UI (ID BIGINT, AMOUNT DOUBLE PRECISION)
AS
BEGIN
  UPDATE OR INSERT INTO PRICES_AMOUNT (ID, AMOUNT) VALUES (:ID, :AMOUNT) MATCHING (ID);
END^

SET TERM ; ^

UPDATE DB_VARS SET DB_VERSION = 20;

COMMIT;

/* The first load of a list (a list without rows when the load starts) does
   not stage its rows: the loader hands each row to LOAD_PRICE_ROW, which
   writes it into PRICES and its amount into PRICES_AMOUNT, in the loader's
   transaction. The parameters have the types of the columns of TEMP_PRICES
   and the values are taken as LOAD_PRICE_FROM_PRICES takes staged rows, so
   both ways give the same rows. A list with rows is still staged and brought
   up to date by LOAD_PRICE_FROM_PRICES. */

SET SQL DIALECT 3;
SET AUTODDL ON;

SET TERM ^ ;

CREATE OR ALTER PROCEDURE LOAD_PRICE_ROW (
    ID_PRICES_HEADER TID,
    CODE             VARCHAR(50),
    ID_GOODS         TID,
    ID_PRODUCER      TID,
    PRICE            NUMERIC(18,4),
    PRICE_FIRST      NUMERIC(18,4),
    NDS              INTEGER,
    SHELF_LIFE       DATE,
    EX_RATE          DOUBLE PRECISION,
    ID_VALUTA        INTEGER,
    PRICE_RTL        NUMERIC(18,4),
    QUANTITY         DOUBLE PRECISION,
    MIN_AMOUNT       INTEGER)
AS
DECLARE VARIABLE PID BIGINT;
BEGIN
  INSERT INTO PRICES (ID_PRICES_HEADER, CODE, ID_GOODS, ID_PRODUCER, PRICE, PRICE_FIRST, NDS, SHELF_LIFE,
                      EX_RATE, ID_VALUTA, PRICE_RTL, MIN_AMOUNT)
  VALUES (:ID_PRICES_HEADER, NULLIF(:CODE, ''), NULLIF(:ID_GOODS, 0), NULLIF(:ID_PRODUCER, 0), :PRICE,
          COALESCE(:PRICE_FIRST, 0), COALESCE(:NDS, 0), :SHELF_LIFE, :EX_RATE, NULLIF(:ID_VALUTA, 0),
          COALESCE(:PRICE_RTL, 0), NULLIF(:MIN_AMOUNT, 0))
  RETURNING ID INTO :PID;
  INSERT INTO PRICES_AMOUNT (ID, AMOUNT) VALUES (:PID, COALESCE(:QUANTITY, 0));
END^

SET TERM ; ^

UPDATE DB_VARS SET DB_VERSION = 28;

COMMIT;

/* The certificate's expiry of an invoice row: the goods cards window
   filters invoice rows by it as it filters the stock cards. */

SET SQL DIALECT 3;
SET AUTODDL ON;

ALTER TABLE INVOICE_ROWS ADD SROK_CERTIF DATE;

UPDATE DB_VARS SET DB_VERSION = 17;

COMMIT;

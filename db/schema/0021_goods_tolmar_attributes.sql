/* Attributes of the exchange-wide goods read by the goods-attribute list of
   the automation server: a free note, the invoice-annex and price-protocol
   flags and the form position. */

SET SQL DIALECT 3;
SET AUTODDL ON;

ALTER TABLE GOODS_TOLMAR ADD INFO VARCHAR(1000);
ALTER TABLE GOODS_TOLMAR ADD ISPRIL SMALLINT DEFAULT 0;
ALTER TABLE GOODS_TOLMAR ADD ISPROTOCOL SMALLINT DEFAULT 0;
ALTER TABLE GOODS_TOLMAR ADD FORMPOS VARCHAR(255);
COMMIT;

UPDATE DB_VARS SET DB_VERSION = 21;

COMMIT;

/* The wholesaler's stock cards.

   CARDS holds one row per batch on hand: the goods with its producer, the
   certifying and the analysing body (rows of CERTIF), price, quantity,
   series, certificate and the supplier's document. ID_EXTERN is the key of
   the row in the program the cards come from (the warehouse, the pharmacy
   program); the cards loader finds a card by it, so it is indexed. ID_ORG
   is the organisation the cards window shows the cards of; the loader does
   not write it. */

SET SQL DIALECT 3;
SET AUTODDL ON;

CREATE INDEX IX_CERTIF_NAME ON CERTIF (NAME);

CREATE TABLE CARDS (
    ID            TID NOT NULL,
    ID_EXTERN     VARCHAR(30),
    CARD          VARCHAR(30),
    ID_GOODS      TID NOT NULL,
    ID_PRODUCER   TID,
    ID_CERTIF     TID,
    ID_ANALIZE    TID,
    PRICE         DOUBLE PRECISION,
    PRICE_FIRST   DOUBLE PRECISION,
    NDS           INTEGER,
    SROK          DATE,
    EM            INTEGER DEFAULT 1,
    ED            VARCHAR(10),
    QUANTITY      DOUBLE PRECISION,
    NAME_ORG      VARCHAR(150),
    NUMBER_DOC    VARCHAR(30),
    FACTURA_DOC   VARCHAR(30),
    DATE_DOC      DATE,
    BARCODE       VARCHAR(20),
    SERIA         VARCHAR(50),
    CERTIF        VARCHAR(50),
    ANALIZE       VARCHAR(50),
    DATE_CERTIF   DATE,
    DATE_ANALIZE  DATE,
    REGN          VARCHAR(50),
    TAMOG         VARCHAR(50),
    MAXPROCENT    INTEGER,
    PASSPORT      VARCHAR(50),
    DATE_PASSPORT DATE,
    FSORT         VARCHAR(20),
    GOST          VARCHAR(20),
    SROK_CERTIF   DATE,
    STORAGE       VARCHAR(100),
    DOC_REASON    VARCHAR(100),
    ID_ORG        TID,
    CONSTRAINT PK_CARDS PRIMARY KEY (ID),
    CONSTRAINT FK_CARDS_GOODS FOREIGN KEY (ID_GOODS) REFERENCES GOODS (ID),
    CONSTRAINT FK_CARDS_PRODUCER FOREIGN KEY (ID_PRODUCER) REFERENCES PRODUCER (ID),
    CONSTRAINT FK_CARDS_CERTIF FOREIGN KEY (ID_CERTIF) REFERENCES CERTIF (ID),
    CONSTRAINT FK_CARDS_ANALIZE FOREIGN KEY (ID_ANALIZE) REFERENCES CERTIF (ID)
);

CREATE INDEX IX_CARDS_ID_EXTERN ON CARDS (ID_EXTERN);
CREATE INDEX IX_CARDS_STORAGE ON CARDS (STORAGE);

SET TERM ^ ;

CREATE TRIGGER CARDS_BI FOR CARDS ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW.ID IS NULL) THEN NEW.ID = NEXT VALUE FOR GEN_SUPER;
END^

SET TERM ; ^

UPDATE DB_VARS SET DB_VERSION = 14;

COMMIT;

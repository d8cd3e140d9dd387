/* What the wholesaler's lists of requests, refusals and defect lists read.

   REJECT holds the refusals of the trade program: one row per refused
   request row (ID_PREQ_ROWS), with the refused QUANTITY and the time the
   refusal was stored (REGDT); INFO carries the reason when one came.

   DEFECT holds the defect lists of the subscribers: the goods a pharmacy
   lacks (NAME as it sent it, ID_GOODS when it is bound to the wholesaler's
   goods), the quantity it needs and a price. DATE_DOC is a DATE, so a
   period "to" a day keeps that whole day.

   PRICES_OLD keeps price rows that have left the price lists, so that
   requests made from them still show their goods, producer and price. The
   table may exist already (the price loader needs it too): it is created
   only when missing. */

SET SQL DIALECT 3;
SET AUTODDL ON;

SET TERM ^ ;
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS(SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'PRICES_OLD')) THEN
    EXECUTE STATEMENT 'CREATE TABLE PRICES_OLD (
        ID          TID NOT NULL,
        ID_GOODS    TID,
        ID_PRODUCER TID,
        PRICE       NUMERIC(18,4),
        PRICE_FIRST NUMERIC(18,4),
        CONSTRAINT PK_PRICES_OLD PRIMARY KEY (ID))';
END^
SET TERM ; ^
COMMIT;

CREATE TABLE REJECT (
    ID           TID NOT NULL,
    ID_PREQ_ROWS TID NOT NULL,
    QUANTITY     DOUBLE PRECISION,
    INFO         VARCHAR(255),
    REGDT        TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    CONSTRAINT PK_REJECT PRIMARY KEY (ID),
    CONSTRAINT FK_REJECT_PREQ_ROWS FOREIGN KEY (ID_PREQ_ROWS) REFERENCES PREQ_ROWS (ID) ON DELETE CASCADE
);
CREATE INDEX IX_REJECT_REGDT ON REJECT (REGDT);

CREATE TABLE DEFECT (
    ID       TID NOT NULL,
    ID_ORG   TID,
    DATE_DOC DATE,
    ID_GOODS TID,
    CODE     VARCHAR(50),
    NAME     VARCHAR(255),
    QUANTITY DOUBLE PRECISION,
    PRICE    NUMERIC(18,4),
    REGDT    TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT PK_DEFECT PRIMARY KEY (ID)
);
CREATE INDEX IX_DEFECT_ORG_DATE ON DEFECT (ID_ORG, DATE_DOC);
CREATE DESCENDING INDEX IX_DEFECT_DATE ON DEFECT (DATE_DOC);

CREATE INDEX IX_PREQ_DATE_DOC ON PREQ (DATE_DOC);

SET TERM ^ ;
CREATE TRIGGER REJECT_BI FOR REJECT ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW.ID IS NULL) THEN NEW.ID = NEXT VALUE FOR GEN_SUPER;
END^
CREATE TRIGGER DEFECT_BI FOR DEFECT ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW.ID IS NULL) THEN NEW.ID = NEXT VALUE FOR GEN_SUPER;
END^
SET TERM ; ^

UPDATE DB_VARS SET DB_VERSION = 16;

COMMIT;

/* Every partner touches only its own price lists.

   Publishers. A price list (PRICES_HEADER) and its rows (PRICES) belong to
   whoever published them. The lists made here have no mark and are this
   database's own; a list that a package created is marked with its sender
   in PRICES_HEADER_ORG (ID the list, ID_ORG the partner). The mark is kept
   apart from the list, so a package built here carries the list exactly as
   before and a partner's older program reads it as it always did. It goes
   with its list (the foreign key's cascades).

   Rows written by a package. While a package is applied (the transaction
   carries its sender in USER_TRANSACTION STID) a list it inserts, updates
   or deletes must be one its sender published: a list of this database or
   of another partner, a row under such a list, or a new row or list with
   the id of one of them, is refused with E_PACKAGE_FOREIGN_ROW as the rows
   of other partners' documents are (script 0029), and the applier names it
   and goes on. This holds whichever side applies the package: a pharmacy
   that takes price lists from several wholesalers, or a wholesaler that
   takes another wholesaler's "WR" packages. Writes without the context
   (the user, the price loaders) are not checked.

   The reference books the price lists name (goods, producers, countries)
   and the exchange-wide books from the exchange server stay as the rules
   write them.

   Lists already in the database when this script runs have no mark, so
   they count as this database's own. */

SET SQL DIALECT 3;
SET AUTODDL ON;

CREATE TABLE PRICES_HEADER_ORG (
    ID     TID NOT NULL,
    ID_ORG TID NOT NULL,
    CONSTRAINT PK_PRICES_HEADER_ORG PRIMARY KEY (ID),
    CONSTRAINT FK_PRICES_HEADER_ORG FOREIGN KEY (ID) REFERENCES PRICES_HEADER (ID)
        ON DELETE CASCADE ON UPDATE CASCADE
);

COMMIT;

SET TERM ^ ;

/* A list: the list before the change, and for a new list (or a new id) any
   list that already has that id. */
CREATE TRIGGER PRICES_HEADER_PARTNER FOR PRICES_HEADER ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  IF ((NOT INSERTING AND NOT EXISTS(SELECT 1 FROM PRICES_HEADER_ORG O WHERE O.ID = OLD.ID AND O.ID_ORG = :STID))
      OR (NOT DELETING AND (INSERTING OR NEW.ID IS DISTINCT FROM OLD.ID)
          AND EXISTS(SELECT 1 FROM PRICES_HEADER H LEFT JOIN PRICES_HEADER_ORG O ON O.ID = H.ID
                     WHERE H.ID = NEW.ID AND O.ID_ORG IS DISTINCT FROM :STID))) THEN
    EXCEPTION E_PACKAGE_FOREIGN_ROW 'Прайс-лист ' || ROW_ID || ' опубликован другим подписчиком';
END^

/* A list a package created is its sender's. */
CREATE TRIGGER PRICES_HEADER_AI_PARTNER FOR PRICES_HEADER ACTIVE AFTER INSERT POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NOT NULL) THEN
    INSERT INTO PRICES_HEADER_ORG (ID, ID_ORG) VALUES (NEW.ID, :STID);
END^

/* A price row: its list before the change, its list after it, and for a new
   row any row that already has its id. A list that does not exist refuses
   nothing here (the foreign key refuses the row). */
CREATE TRIGGER PRICES_PARTNER FOR PRICES ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  IF ((NOT INSERTING AND EXISTS(SELECT 1 FROM PRICES_HEADER H LEFT JOIN PRICES_HEADER_ORG O ON O.ID = H.ID
                                WHERE H.ID = OLD.ID_PRICES_HEADER AND O.ID_ORG IS DISTINCT FROM :STID))
      OR (NOT DELETING AND (INSERTING OR NEW.ID_PRICES_HEADER IS DISTINCT FROM OLD.ID_PRICES_HEADER)
          AND EXISTS(SELECT 1 FROM PRICES_HEADER H LEFT JOIN PRICES_HEADER_ORG O ON O.ID = H.ID
                     WHERE H.ID = NEW.ID_PRICES_HEADER AND O.ID_ORG IS DISTINCT FROM :STID))
      OR (NOT DELETING AND (INSERTING OR NEW.ID IS DISTINCT FROM OLD.ID)
          AND EXISTS(SELECT 1 FROM PRICES P JOIN PRICES_HEADER H ON H.ID = P.ID_PRICES_HEADER
                     LEFT JOIN PRICES_HEADER_ORG O ON O.ID = H.ID
                     WHERE P.ID = NEW.ID AND O.ID_ORG IS DISTINCT FROM :STID))) THEN
    EXCEPTION E_PACKAGE_FOREIGN_ROW 'Цена ' || ROW_ID || ' относится к прайс-листу другого подписчика';
END^

SET TERM ; ^

UPDATE DB_VARS SET DB_VERSION = 30;
COMMIT;

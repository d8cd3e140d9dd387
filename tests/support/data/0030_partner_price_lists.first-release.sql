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

   Lists already in the database when this script runs. A database with
   retail partners, or with no wholesaler among its partners, publishes its
   own lists: they stay unmarked, the database's own. A database whose
   partners are wholesalers only (a pharmacy) received them: with one
   wholesaler they are marked with it; with several the publisher is not
   known (mark -1), and the first wholesaler whose package writes such a
   list, or a row under it, takes it for its own. */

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

/* 1 when a package of STID may not write the list ID_LIST: a list of this
   database or of another partner. A list whose publisher is not known
   becomes STID's. A list that does not exist is nobody's (0). */
CREATE PROCEDURE PRICE_LIST_FOREIGN (ID_LIST BIGINT, STID BIGINT)
RETURNS (FOREIGN_LIST SMALLINT) AS
DECLARE VARIABLE PUBLISHER BIGINT;
BEGIN
  FOREIGN_LIST = 0;
  IF (ID_LIST IS NULL OR NOT EXISTS(SELECT 1 FROM PRICES_HEADER H WHERE H.ID = :ID_LIST)) THEN EXIT;
  PUBLISHER = NULL;
  SELECT O.ID_ORG FROM PRICES_HEADER_ORG O WHERE O.ID = :ID_LIST INTO :PUBLISHER;
  IF (PUBLISHER = -1) THEN
    UPDATE PRICES_HEADER_ORG SET ID_ORG = :STID WHERE ID = :ID_LIST;
  ELSE IF (PUBLISHER IS DISTINCT FROM STID) THEN
    FOREIGN_LIST = 1;
END^

/* A list: the list before the change, and for a new list (or a new id) any
   list that already has that id. */
CREATE TRIGGER PRICES_HEADER_PARTNER FOR PRICES_HEADER ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
DECLARE VARIABLE REFUSED SMALLINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  REFUSED = 0;
  IF (NOT INSERTING) THEN
    EXECUTE PROCEDURE PRICE_LIST_FOREIGN OLD.ID, :STID RETURNING_VALUES :REFUSED;
  IF (REFUSED = 0 AND NOT DELETING AND (INSERTING OR NEW.ID IS DISTINCT FROM OLD.ID)) THEN
    EXECUTE PROCEDURE PRICE_LIST_FOREIGN NEW.ID, :STID RETURNING_VALUES :REFUSED;
  IF (REFUSED = 1) THEN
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
   row (or a new id) the list of any row that already has its id. A list that
   does not exist refuses nothing here (the foreign key refuses the row). */
CREATE TRIGGER PRICES_PARTNER FOR PRICES ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
DECLARE VARIABLE REFUSED SMALLINT;
DECLARE VARIABLE OTHER_LIST BIGINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  REFUSED = 0;
  IF (NOT INSERTING) THEN
    EXECUTE PROCEDURE PRICE_LIST_FOREIGN OLD.ID_PRICES_HEADER, :STID RETURNING_VALUES :REFUSED;
  IF (REFUSED = 0 AND NOT DELETING AND (INSERTING OR NEW.ID_PRICES_HEADER IS DISTINCT FROM OLD.ID_PRICES_HEADER)) THEN
    EXECUTE PROCEDURE PRICE_LIST_FOREIGN NEW.ID_PRICES_HEADER, :STID RETURNING_VALUES :REFUSED;
  IF (REFUSED = 0 AND NOT DELETING AND (INSERTING OR NEW.ID IS DISTINCT FROM OLD.ID)) THEN BEGIN
    OTHER_LIST = NULL;
    SELECT P.ID_PRICES_HEADER FROM PRICES P WHERE P.ID = NEW.ID INTO :OTHER_LIST;
    EXECUTE PROCEDURE PRICE_LIST_FOREIGN :OTHER_LIST, :STID RETURNING_VALUES :REFUSED;
  END
  IF (REFUSED = 1) THEN
    EXCEPTION E_PACKAGE_FOREIGN_ROW 'Цена ' || ROW_ID || ' относится к прайс-листу другого подписчика';
END^

SET TERM ; ^

/* The lists already here (see above). */
INSERT INTO PRICES_HEADER_ORG (ID, ID_ORG)
SELECT H.ID, IIF(W.WHOLESALERS = 1, W.FIRST_WHOLESALER, -1)
FROM PRICES_HEADER H
CROSS JOIN (SELECT COUNT(*) AS WHOLESALERS, MIN(ID) AS FIRST_WHOLESALER
            FROM SUBSCRIBER S WHERE S.SUBSCRIBER_TYPE = 2
            AND NOT EXISTS(SELECT 1 FROM DB_VARS V WHERE V.MY_ID = S.ID)) W
WHERE W.WHOLESALERS > 0 AND NOT EXISTS(SELECT 1 FROM SUBSCRIBER R WHERE R.SUBSCRIBER_TYPE = 1);

UPDATE DB_VARS SET DB_VERSION = 30;
COMMIT;

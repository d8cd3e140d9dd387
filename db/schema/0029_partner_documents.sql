/* Every partner touches only its own documents.

   Documents and their owners. A request (PREQ), a defect list row (DEFECT)
   and an invoice (INVOICE) belong to the partner named in ID_ORG: at the
   wholesaler the pharmacy that sent it, at the pharmacy the wholesaler it
   goes to or came from. Request rows, invoice rows and refusals belong to
   the owner of their document (a refusal through its request row).

   Rows written by a package. While a package is applied the transaction
   carries its sender (context USER_TRANSACTION STID). A row the package
   inserts, updates or deletes must then belong to a document of that
   sender, before and after the change; a row with the id of another
   partner's row, or under another partner's document, is refused with the
   exception E_PACKAGE_FOREIGN_ROW, and nothing of that statement is stored.
   The applier names the refused rows and goes on with the next one. Writes
   without the context (the user, the trade program) are not checked.

   Deletions. The deletion logs INVOICE_DEL, INVOICE_ROWS_DEL and REJECT_DEL
   keep the partner the deleted row belonged to (ID_ORG), and the "WR" rules
   send each deletion to that partner only. A refusal of a request that had
   no partner was never sent, so its deletion is not logged. The same holds
   for the price lists: PRICES_HEADER_DEL and PRICES_DEL keep the client of
   the list (PRICES_HEADER.ID_CLIENT), so the deletion of a list for one
   client, or of one of its rows, goes to that client only; a list for
   everybody has no client, and its deletions go to everybody. Rows logged
   before this script have no partner and go to every partner, as they did.
   So that the partner is still known when a whole document goes, deleting
   a request first deletes its rows (and a request row its refusals), and
   deleting an invoice its rows, while the document is still there; the
   foreign keys' cascades then find nothing left to do.

   Data asked for again. When a receiver asks for held-back data again it
   keeps where the data was asked from and the tables it lacked
   (SYNC.RESEND_SID and RESEND_TABLES on its row of the type and sender).
   If the package that comes fails to apply, the data is held back again
   from there and asked for once more; a package applied without a hold
   clears the mark. */

SET SQL DIALECT 3;
SET AUTODDL ON;

CREATE EXCEPTION E_PACKAGE_FOREIGN_ROW 'Строка пакета относится к документу другого подписчика';

ALTER TABLE INVOICE_DEL ADD ID_ORG TID;
ALTER TABLE INVOICE_ROWS_DEL ADD ID_ORG TID;
ALTER TABLE REJECT_DEL ADD ID_ORG TID;
ALTER TABLE PRICES_HEADER_DEL ADD ID_ORG TID;
ALTER TABLE PRICES_DEL ADD ID_ORG TID;

ALTER TABLE SYNC ADD RESEND_SID BIGINT;
ALTER TABLE SYNC ADD RESEND_TABLES BLOB SUB_TYPE TEXT;

COMMIT;

SET TERM ^ ;

/* The partner checks come before every other trigger of the table. */

CREATE TRIGGER PREQ_PARTNER FOR PREQ ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  IF ((NOT INSERTING AND OLD.ID_ORG IS DISTINCT FROM STID)
      OR (NOT DELETING AND NEW.ID_ORG IS DISTINCT FROM STID)
      OR (INSERTING AND EXISTS(SELECT 1 FROM PREQ P WHERE P.ID = NEW.ID AND P.ID_ORG IS DISTINCT FROM :STID))) THEN
    EXCEPTION E_PACKAGE_FOREIGN_ROW 'Заявка ' || ROW_ID || ' относится к документу другого подписчика';
END^

CREATE TRIGGER DEFECT_PARTNER FOR DEFECT ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  IF ((NOT INSERTING AND OLD.ID_ORG IS DISTINCT FROM STID)
      OR (NOT DELETING AND NEW.ID_ORG IS DISTINCT FROM STID)
      OR (INSERTING AND EXISTS(SELECT 1 FROM DEFECT D WHERE D.ID = NEW.ID AND D.ID_ORG IS DISTINCT FROM :STID))) THEN
    EXCEPTION E_PACKAGE_FOREIGN_ROW 'Строка дефектуры ' || ROW_ID || ' относится к документу другого подписчика';
END^

CREATE TRIGGER INVOICE_PARTNER FOR INVOICE ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  IF ((NOT INSERTING AND OLD.ID_ORG IS DISTINCT FROM STID)
      OR (NOT DELETING AND NEW.ID_ORG IS DISTINCT FROM STID)
      OR (INSERTING AND EXISTS(SELECT 1 FROM INVOICE I WHERE I.ID = NEW.ID AND I.ID_ORG IS DISTINCT FROM :STID))) THEN
    EXCEPTION E_PACKAGE_FOREIGN_ROW 'Накладная ' || ROW_ID || ' относится к документу другого подписчика';
END^

/* A row: its document before the change, its document after it, and for a
   new row any row that already has its id. A document that is gone (a
   cascade after its own checked deletion) refuses nothing. */
CREATE TRIGGER PREQ_ROWS_PARTNER FOR PREQ_ROWS ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  IF ((NOT INSERTING AND EXISTS(SELECT 1 FROM PREQ P WHERE P.ID = OLD.ID_PREQ AND P.ID_ORG IS DISTINCT FROM :STID))
      OR (NOT DELETING AND EXISTS(SELECT 1 FROM PREQ P WHERE P.ID = NEW.ID_PREQ AND P.ID_ORG IS DISTINCT FROM :STID))
      OR (INSERTING AND EXISTS(SELECT 1 FROM PREQ_ROWS R JOIN PREQ P ON P.ID = R.ID_PREQ
                               WHERE R.ID = NEW.ID AND P.ID_ORG IS DISTINCT FROM :STID))) THEN
    EXCEPTION E_PACKAGE_FOREIGN_ROW 'Строка заявки ' || ROW_ID || ' относится к документу другого подписчика';
END^

CREATE TRIGGER INVOICE_ROWS_PARTNER FOR INVOICE_ROWS ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  IF ((NOT INSERTING AND EXISTS(SELECT 1 FROM INVOICE I WHERE I.ID = OLD.ID_INVOICE AND I.ID_ORG IS DISTINCT FROM :STID))
      OR (NOT DELETING AND EXISTS(SELECT 1 FROM INVOICE I WHERE I.ID = NEW.ID_INVOICE AND I.ID_ORG IS DISTINCT FROM :STID))
      OR (INSERTING AND EXISTS(SELECT 1 FROM INVOICE_ROWS R JOIN INVOICE I ON I.ID = R.ID_INVOICE
                               WHERE R.ID = NEW.ID AND I.ID_ORG IS DISTINCT FROM :STID))) THEN
    EXCEPTION E_PACKAGE_FOREIGN_ROW 'Строка накладной ' || ROW_ID || ' относится к документу другого подписчика';
END^

CREATE TRIGGER REJECT_PARTNER FOR REJECT ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  IF ((NOT INSERTING AND EXISTS(SELECT 1 FROM PREQ_ROWS R JOIN PREQ P ON P.ID = R.ID_PREQ
                                WHERE R.ID = OLD.ID_PREQ_ROWS AND P.ID_ORG IS DISTINCT FROM :STID))
      OR (NOT DELETING AND EXISTS(SELECT 1 FROM PREQ_ROWS R JOIN PREQ P ON P.ID = R.ID_PREQ
                                  WHERE R.ID = NEW.ID_PREQ_ROWS AND P.ID_ORG IS DISTINCT FROM :STID))
      OR (INSERTING AND EXISTS(SELECT 1 FROM REJECT J JOIN PREQ_ROWS R ON R.ID = J.ID_PREQ_ROWS
                               JOIN PREQ P ON P.ID = R.ID_PREQ
                               WHERE J.ID = NEW.ID AND P.ID_ORG IS DISTINCT FROM :STID))) THEN
    EXCEPTION E_PACKAGE_FOREIGN_ROW 'Отказ ' || ROW_ID || ' относится к документу другого подписчика';
END^

/* A document's rows go before the document itself. */
CREATE TRIGGER PREQ_BD_ROWS FOR PREQ ACTIVE BEFORE DELETE POSITION 10 AS
BEGIN
  DELETE FROM PREQ_ROWS WHERE ID_PREQ = OLD.ID;
END^

CREATE TRIGGER PREQ_ROWS_BD_REJECT FOR PREQ_ROWS ACTIVE BEFORE DELETE POSITION 10 AS
BEGIN
  DELETE FROM REJECT WHERE ID_PREQ_ROWS = OLD.ID;
END^

CREATE TRIGGER INVOICE_BD_ROWS FOR INVOICE ACTIVE BEFORE DELETE POSITION 10 AS
BEGIN
  DELETE FROM INVOICE_ROWS WHERE ID_INVOICE = OLD.ID;
END^

/* The deletion logs keep the partner. */
ALTER TRIGGER INVOICE_AD AS
BEGIN
  INSERT INTO INVOICE_DEL (ID, ID_ORG) VALUES (OLD.ID, OLD.ID_ORG);
END^

ALTER TRIGGER INVOICE_ROWS_AD AS
BEGIN
  INSERT INTO INVOICE_ROWS_DEL (ID, ID_ORG)
    VALUES (OLD.ID, (SELECT I.ID_ORG FROM INVOICE I WHERE I.ID = OLD.ID_INVOICE));
END^

ALTER TRIGGER REJECT_AD AS
DECLARE VARIABLE PARTNER BIGINT;
BEGIN
  PARTNER = (SELECT P.ID_ORG FROM PREQ_ROWS R JOIN PREQ P ON P.ID = R.ID_PREQ WHERE R.ID = OLD.ID_PREQ_ROWS);
  IF (PARTNER IS NOT NULL) THEN
    INSERT INTO REJECT_DEL (ID, ID_ORG) VALUES (OLD.ID, :PARTNER);
END^

/* A price row goes before its list (the foreign key has no cascade), so the
   list's client is still there. */
ALTER TRIGGER PRICES_HEADER_AD AS
BEGIN
  INSERT INTO PRICES_HEADER_DEL (ID, ID_ORG) VALUES (OLD.ID, OLD.ID_CLIENT);
END^

ALTER TRIGGER PRICES_AD AS
BEGIN
  INSERT INTO PRICES_DEL (ID, ID_ORG)
    VALUES (OLD.ID, (SELECT H.ID_CLIENT FROM PRICES_HEADER H WHERE H.ID = OLD.ID_PRICES_HEADER));
END^

SET TERM ; ^

COMMIT;

/* The deletions go to their partner. Only the rules as they were shipped
   (no SQL text) are changed; one the exchange server replaced stays. The
   package carries the same two columns as before. */
UPDATE MAIL_PACKAGE_SQLS S
   SET SQL_TEXT = 'select d.ID, d.SID from ' || LOWER(TRIM(S.TABLE_NAME)) || ' d where d.SID > :last_sid and '
                  || 'd.SID <= :current_sid and (d.ID_ORG = :ID_ORG_TO or d.ID_ORG is null)'
 WHERE SQL_TEXT IS NULL
   AND UPPER(TRIM(TABLE_NAME)) IN ('INVOICE_DEL', 'INVOICE_ROWS_DEL', 'REJECT_DEL', 'PRICES_DEL', 'PRICES_HEADER_DEL')
   AND ID_MAIL_PACKAGE_TYPES IN (SELECT ID FROM MAIL_MESSAGE_TYPES WHERE CHAR_CODE = 'WR');

UPDATE DB_VARS SET DB_VERSION = 29;
COMMIT;

/* The price lists a database held before the partner marks (script 0030),
   and the lists whose publisher is not known.

   Pharmacy or wholesaler. A database publishes its own lists when it has
   sent price packages ("WR": a SYNC row of that type with a sent point) or
   when its own subscriber row (DB_VARS.MY_ID) is a wholesaler (type 2).
   Otherwise it is a pharmacy, whose lists were received, when its own row
   is retail (type 1), when it has received price packages (a SYNC row of
   "WR" with a confirmed point from a partner), or when its partners include
   a wholesaler and no pharmacy. The other rows of its subscriber book (other
   pharmacies, the exchange server) say nothing of its own role.

   Publishers at a pharmacy. The wholesalers it received price packages from
   are those that can have published its lists (when it received none: the
   wholesalers of its book). With one of them, every list is that one's.
   With several, a list is the wholesaler's that the pharmacy's own requests
   name for prices of the list (PREQ.ID_ORG of the requests whose rows name
   a price of the list), when they name exactly one of them; otherwise its
   publisher is not known (-1).

   The lists decided here. At a pharmacy: the lists without a mark and those
   marked -1. Script 0030 as first released left a pharmacy's lists unmarked
   wherever its book held a retail row (its own row, other pharmacies), so
   its wholesalers' changes of them were refused while their packages were
   acknowledged; a pharmacy has no lists of its own, and a list it made
   itself is taken for a received one. At a database that publishes its
   lists: the marks -1, and the marks naming a partner it never received
   price packages from (only an upgrade wrote those), are removed, and the
   lists are its own.

   Asked for again. A wholesaler that now gets lists that had no mark may
   have had its changes of them refused since the upgrade. A list whose
   publisher is not known gets one only when a package sends the list itself
   (below), which a wholesaler does when the list changes. So the pharmacy
   asks such a wholesaler (and, while some list is not known, every enabled
   wholesaler it received price packages from) for its price lists again
   from the start: its SYNC row of "WR" for that sender holds the data back
   from change number 0 for the price tables, with the reason (HELD_SID,
   HELD_TABLES, HELD_REASON; script 0024), and the program's next run
   through the inbox asks for them. From the answer only the tables asked
   for are written for the changes up to the point the pharmacy had
   acknowledged (SYNC.RESEND_UPTO, set when the data is asked for): its
   other rows there were taken before and are not written again.

   Lists whose publisher is not known, from now on. A package that sends the
   list's header (an update of its PRICES_HEADER row) takes the list for its
   sender; any other write of the list or of a row under it, deletions
   included, is refused as a row of another partner's list is. A list taken
   is noted for the transaction in PRICE_LISTS_TAKEN, and the applier names
   it to the user.

   Every change of hands made here is said in a notice (NOTIFY_LOGS). */

SET SQL DIALECT 3;
SET AUTODDL ON;

ALTER TABLE SYNC ADD HELD_REASON VARCHAR(1000);
ALTER TABLE SYNC ADD RESEND_UPTO BIGINT;

CREATE GLOBAL TEMPORARY TABLE PRICE_LISTS_TAKEN (
    ID     BIGINT NOT NULL,
    ID_ORG BIGINT NOT NULL
) ON COMMIT DELETE ROWS;

COMMIT;

SET TERM ^ ;

/* 1 when a package of STID may not write the list ID_LIST: a list of this
   database, of another partner, or of a publisher not known. A list that
   does not exist is nobody's (0). */
ALTER PROCEDURE PRICE_LIST_FOREIGN (ID_LIST BIGINT, STID BIGINT)
RETURNS (FOREIGN_LIST SMALLINT) AS
DECLARE VARIABLE PUBLISHER BIGINT;
BEGIN
  FOREIGN_LIST = 0;
  IF (ID_LIST IS NULL OR NOT EXISTS(SELECT 1 FROM PRICES_HEADER H WHERE H.ID = :ID_LIST)) THEN EXIT;
  PUBLISHER = NULL;
  SELECT O.ID_ORG FROM PRICES_HEADER_ORG O WHERE O.ID = :ID_LIST INTO :PUBLISHER;
  IF (PUBLISHER IS DISTINCT FROM STID) THEN
    FOREIGN_LIST = 1;
END^

/* A list whose publisher is not known becomes STID's, noted for the transaction. */
CREATE PROCEDURE PRICE_LIST_TAKE (ID_LIST BIGINT, STID BIGINT) AS
BEGIN
  IF (EXISTS(SELECT 1 FROM PRICES_HEADER_ORG O WHERE O.ID = :ID_LIST AND O.ID_ORG = -1)) THEN
  BEGIN
    UPDATE PRICES_HEADER_ORG SET ID_ORG = :STID WHERE ID = :ID_LIST;
    INSERT INTO PRICE_LISTS_TAKEN (ID, ID_ORG) VALUES (:ID_LIST, :STID);
  END
END^

/* A list: the list before the change, and for a new list (or a new id) any
   list that already has that id. A package that sends a list whose
   publisher is not known takes it first. */
CREATE OR ALTER TRIGGER PRICES_HEADER_PARTNER FOR PRICES_HEADER ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 1 AS
DECLARE VARIABLE STID BIGINT;
DECLARE VARIABLE ROW_ID BIGINT;
DECLARE VARIABLE REFUSED SMALLINT;
BEGIN
  STID = RDB$GET_CONTEXT('USER_TRANSACTION', 'STID');
  IF (STID IS NULL) THEN EXIT;
  IF (DELETING) THEN ROW_ID = OLD.ID; ELSE ROW_ID = NEW.ID;
  IF (UPDATING) THEN
    EXECUTE PROCEDURE PRICE_LIST_TAKE OLD.ID, :STID;
  REFUSED = 0;
  IF (NOT INSERTING) THEN
    EXECUTE PROCEDURE PRICE_LIST_FOREIGN OLD.ID, :STID RETURNING_VALUES :REFUSED;
  IF (REFUSED = 0 AND NOT DELETING AND (INSERTING OR NEW.ID IS DISTINCT FROM OLD.ID)) THEN
    EXECUTE PROCEDURE PRICE_LIST_FOREIGN NEW.ID, :STID RETURNING_VALUES :REFUSED;
  IF (REFUSED = 1) THEN
    EXCEPTION E_PACKAGE_FOREIGN_ROW 'Прайс-лист ' || ROW_ID || ' опубликован другим подписчиком или его издатель не известен';
END^

SET TERM ; ^

COMMIT;

/* The lists decided by this script: each with its mark before (NULL: none)
   and its publisher now (NULL: the database's own). Dropped at the end. */
CREATE TABLE TMP_PRICE_LIST_MARKS (
    ID          BIGINT NOT NULL,
    MARK_BEFORE BIGINT,
    ID_ORG      BIGINT
);

COMMIT;

SET TERM ^ ;

EXECUTE BLOCK AS
DECLARE VARIABLE OWN_ID BIGINT;
DECLARE VARIABLE OWN_TYPE SMALLINT;
DECLARE VARIABLE PHARMACY SMALLINT;
DECLARE VARIABLE FROM_BOOK SMALLINT;
DECLARE VARIABLE CANDIDATES INTEGER;
DECLARE VARIABLE ONLY_ONE BIGINT;
DECLARE VARIABLE PUBLISHER BIGINT;
DECLARE VARIABLE BEFORE_MARK BIGINT;
DECLARE VARIABLE LIST_ID BIGINT;
DECLARE VARIABLE SYNC_ID BIGINT;
DECLARE VARIABLE CODE VARCHAR(50) CHARACTER SET UTF8;
DECLARE VARIABLE NAME VARCHAR(255) CHARACTER SET UTF8;
DECLARE VARIABLE TITLE VARCHAR(300) CHARACTER SET UTF8;
DECLARE VARIABLE LISTS BLOB SUB_TYPE TEXT CHARACTER SET UTF8;
DECLARE VARIABLE ASKED BLOB SUB_TYPE TEXT CHARACTER SET UTF8;
DECLARE VARIABLE MSG BLOB SUB_TYPE TEXT CHARACTER SET UTF8;
DECLARE VARIABLE REASON VARCHAR(1000) CHARACTER SET UTF8;
DECLARE VARIABLE TABLES VARCHAR(200) CHARACTER SET UTF8;
DECLARE VARIABLE NAMED INTEGER;
DECLARE VARIABLE ASKED_COUNT INTEGER;
DECLARE VARIABLE LAST_ASKED BIGINT;
DECLARE VARIABLE UNKNOWN_LISTS INTEGER;
DECLARE VARIABLE HAD_NO_MARK SMALLINT;
DECLARE VARIABLE ASKED_AGAIN SMALLINT;
BEGIN
  OWN_ID = NULL;
  SELECT FIRST 1 MY_ID FROM DB_VARS INTO :OWN_ID;
  OWN_TYPE = NULL;
  SELECT FIRST 1 SUBSCRIBER_TYPE FROM SUBSCRIBER WHERE ID = :OWN_ID INTO :OWN_TYPE;

  IF (OWN_TYPE = 2 OR EXISTS(SELECT 1 FROM SYNC WHERE PACKAGE_TYPE = 'WR' AND SYNC_SID > 0)) THEN
    PHARMACY = 0;
  ELSE IF (OWN_TYPE = 1
           OR EXISTS(SELECT 1 FROM SYNC WHERE PACKAGE_TYPE = 'WR' AND ACK_SYNC_SID > 0 AND ID_ORG IS NOT NULL
                     AND ID_ORG IS DISTINCT FROM :OWN_ID)
           OR (EXISTS(SELECT 1 FROM SUBSCRIBER WHERE SUBSCRIBER_TYPE = 2 AND ID IS DISTINCT FROM :OWN_ID)
               AND NOT EXISTS(SELECT 1 FROM SUBSCRIBER WHERE SUBSCRIBER_TYPE = 1 AND ID IS DISTINCT FROM :OWN_ID))) THEN
    PHARMACY = 1;
  ELSE
    PHARMACY = 0;

  IF (PHARMACY = 0) THEN
  BEGIN
    /* The database's own lists: no mark. */
    INSERT INTO TMP_PRICE_LIST_MARKS (ID, MARK_BEFORE, ID_ORG)
    SELECT O.ID, O.ID_ORG, NULL FROM PRICES_HEADER_ORG O
    WHERE O.ID_ORG = -1
       OR NOT EXISTS(SELECT 1 FROM SYNC S WHERE S.PACKAGE_TYPE = 'WR' AND S.ACK_SYNC_SID > 0
                     AND S.ID_ORG = O.ID_ORG);
    DELETE FROM PRICES_HEADER_ORG O WHERE EXISTS(SELECT 1 FROM TMP_PRICE_LIST_MARKS T WHERE T.ID = O.ID);
    FOR SELECT DISTINCT T.MARK_BEFORE FROM TMP_PRICE_LIST_MARKS T WHERE T.MARK_BEFORE <> -1
        INTO :BEFORE_MARK DO
    BEGIN
      LISTS = '';
      NAMED = 0;
      FOR SELECT T.ID, TRIM(H.CODE) FROM TMP_PRICE_LIST_MARKS T JOIN PRICES_HEADER H ON H.ID = T.ID
          WHERE T.MARK_BEFORE = :BEFORE_MARK ORDER BY T.ID INTO :LIST_ID, :CODE DO
      BEGIN
        LISTS = LISTS || IIF(NAMED = 0, CAST('' AS VARCHAR(2)), ', ') || LIST_ID || IIF(COALESCE(CODE, '') = '', '', _UTF8 ' «' || CODE || _UTF8 '»');
        NAMED = NAMED + 1;
      END
      NAME = NULL;
      SELECT FIRST 1 TRIM(NAME) FROM SUBSCRIBER WHERE ID = :BEFORE_MARK INTO :NAME;
      TITLE = IIF(COALESCE(NAME, '') = '', '' || BEFORE_MARK, NAME || ' (' || BEFORE_MARK || ')');
      INSERT INTO NOTIFY_LOGS (NOTIFY_LOG_TYPE, MSG, SENDER, SUBJECT)
      VALUES (0, _UTF8 'Прайс-листы этой базы данных, отданные при обновлении подписчику ' || :TITLE ||
                 _UTF8 ', снова ее собственные: ' || :LISTS ||
                 _UTF8 '. Пакеты подписчиков их не изменяют.',
              _UTF8 'Обновление базы данных', _UTF8 'Издатели прайс-листов');
    END
    EXIT;
  END

  /* A pharmacy: the wholesalers that can have published its lists. */
  CANDIDATES = 0;
  ONLY_ONE = NULL;
  FROM_BOOK = 0;
  SELECT COUNT(DISTINCT ID_ORG), MIN(ID_ORG) FROM SYNC
  WHERE PACKAGE_TYPE = 'WR' AND ACK_SYNC_SID > 0 AND ID_ORG IS NOT NULL AND ID_ORG IS DISTINCT FROM :OWN_ID
  INTO :CANDIDATES, :ONLY_ONE;
  IF (CANDIDATES = 0) THEN
  BEGIN
    FROM_BOOK = 1;
    SELECT COUNT(*), MIN(ID) FROM SUBSCRIBER WHERE SUBSCRIBER_TYPE = 2 AND ID IS DISTINCT FROM :OWN_ID
    INTO :CANDIDATES, :ONLY_ONE;
  END

  INSERT INTO TMP_PRICE_LIST_MARKS (ID, MARK_BEFORE, ID_ORG)
  SELECT H.ID, O.ID_ORG,
         IIF(:CANDIDATES = 1, :ONLY_ONE,
             COALESCE((SELECT MIN(Q.ID_ORG)
                       FROM PRICES P
                       JOIN PREQ_ROWS R ON R.ID_PRICES = P.ID
                       JOIN PREQ Q ON Q.ID = R.ID_PREQ
                       WHERE P.ID_PRICES_HEADER = H.ID AND Q.ID_ORG IS DISTINCT FROM :OWN_ID
                         AND ((:FROM_BOOK = 0 AND EXISTS(SELECT 1 FROM SYNC Y WHERE Y.PACKAGE_TYPE = 'WR'
                                                         AND Y.ACK_SYNC_SID > 0 AND Y.ID_ORG = Q.ID_ORG))
                              OR (:FROM_BOOK = 1 AND EXISTS(SELECT 1 FROM SUBSCRIBER B WHERE B.ID = Q.ID_ORG
                                                            AND B.SUBSCRIBER_TYPE = 2)))
                       HAVING COUNT(DISTINCT Q.ID_ORG) = 1), -1))
  FROM PRICES_HEADER H
  LEFT JOIN PRICES_HEADER_ORG O ON O.ID = H.ID
  WHERE O.ID IS NULL OR O.ID_ORG = -1;

  MERGE INTO PRICES_HEADER_ORG O
  USING TMP_PRICE_LIST_MARKS T ON O.ID = T.ID
  WHEN MATCHED THEN UPDATE SET O.ID_ORG = T.ID_ORG
  WHEN NOT MATCHED THEN INSERT (ID, ID_ORG) VALUES (T.ID, T.ID_ORG);

  /* Asked for again: the wholesalers that get lists which had no mark, and
     while a list is not known every one the pharmacy received prices from. */
  UNKNOWN_LISTS = 0;
  SELECT COUNT(*) FROM TMP_PRICE_LIST_MARKS WHERE ID_ORG = -1 INTO :UNKNOWN_LISTS;
  TABLES = 'PRICES_HEADER' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'PRICES' || ASCII_CHAR(13) || ASCII_CHAR(10) ||
           'PRICES_DEL' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'PRICES_HEADER_DEL';
  ASKED = '';
  ASKED_COUNT = 0;
  LAST_ASKED = NULL;
  FOR SELECT S.ID, S.ID_ORG, TRIM(B.NAME) FROM SYNC S JOIN SUBSCRIBER B ON B.ID = S.ID_ORG
      WHERE S.PACKAGE_TYPE = 'WR' AND S.ACK_SYNC_SID > 0 AND B.ISENABLED = 1 AND S.ID_ORG IS DISTINCT FROM :OWN_ID
        AND (:UNKNOWN_LISTS > 0
             OR EXISTS(SELECT 1 FROM TMP_PRICE_LIST_MARKS T WHERE T.MARK_BEFORE IS NULL AND T.ID_ORG = S.ID_ORG))
      ORDER BY S.ID_ORG
      INTO :SYNC_ID, :PUBLISHER, :NAME DO
  BEGIN
    IF (EXISTS(SELECT 1 FROM TMP_PRICE_LIST_MARKS T WHERE T.MARK_BEFORE IS NULL AND T.ID_ORG = :PUBLISHER)) THEN
      REASON = _UTF8 'Прайс-листы поставщика, полученные до обновления базы данных, считались собственными прайс-листами '
               || _UTF8 'аптеки, и его изменения в них не принимались';
    ELSE
      REASON = _UTF8 'Поставщик части прайс-листов, полученных до обновления базы данных, не известен; прайс-лист '
               || _UTF8 'переходит к поставщику, который пришлет его заголовок';
    UPDATE SYNC SET HELD_SID = 0,
                    HELD_TABLES = IIF(HELD_TABLES IS NULL, :TABLES, HELD_TABLES || ASCII_CHAR(13) || ASCII_CHAR(10) || :TABLES),
                    HELD_REASON = :REASON
    WHERE ID = :SYNC_ID;
    IF (PUBLISHER IS DISTINCT FROM LAST_ASKED) THEN
    BEGIN
      TITLE = IIF(COALESCE(NAME, '') = '', '' || PUBLISHER, NAME || ' (' || PUBLISHER || ')');
      ASKED = ASKED || IIF(ASKED_COUNT = 0, CAST('' AS VARCHAR(2)), ', ') || TITLE;
      ASKED_COUNT = ASKED_COUNT + 1;
      LAST_ASKED = PUBLISHER;
    END
  END

  /* The notices: one for each wholesaler that got lists, one for the lists not known. */
  FOR SELECT DISTINCT T.ID_ORG FROM TMP_PRICE_LIST_MARKS T
      WHERE T.ID_ORG IS DISTINCT FROM T.MARK_BEFORE OR T.ID_ORG = -1
      ORDER BY T.ID_ORG INTO :PUBLISHER DO
  BEGIN
    LISTS = '';
    NAMED = 0;
    ASKED_AGAIN = 0;
    FOR SELECT T.ID, TRIM(H.CODE), IIF(T.MARK_BEFORE IS NULL, 1, 0)
        FROM TMP_PRICE_LIST_MARKS T JOIN PRICES_HEADER H ON H.ID = T.ID
        WHERE T.ID_ORG = :PUBLISHER AND (T.ID_ORG IS DISTINCT FROM T.MARK_BEFORE OR T.ID_ORG = -1) ORDER BY T.ID
        INTO :LIST_ID, :CODE, :HAD_NO_MARK DO
    BEGIN
      LISTS = LISTS || IIF(NAMED = 0, CAST('' AS VARCHAR(2)), ', ') || LIST_ID || IIF(COALESCE(CODE, '') = '', '', _UTF8 ' «' || CODE || _UTF8 '»');
      NAMED = NAMED + 1;
      IF (HAD_NO_MARK = 1) THEN ASKED_AGAIN = 1;
    END
    IF (PUBLISHER = -1) THEN
    BEGIN
      MSG = _UTF8 'Поставщик прайс-листов, полученных до обновления базы данных, не известен: ' || LISTS ||
            _UTF8 '. Прайс-лист перейдет к поставщику, пакет которого пришлет сам прайс-лист (его заголовок); об этом '
            || _UTF8 'будет отдельное уведомление. До тех пор строки этих прайс-листов из пакетов не принимаются.';
      IF (ASKED_COUNT > 0) THEN
        MSG = MSG || _UTF8 ' Прайс-листы поставщиков ' || ASKED ||
              _UTF8 ' будут запрошены повторно с начала при следующей обработке входящей почты.';
      INSERT INTO NOTIFY_LOGS (NOTIFY_LOG_TYPE, MSG, SENDER, SUBJECT)
      VALUES (1, :MSG, _UTF8 'Обновление базы данных', _UTF8 'Издатели прайс-листов');
    END
    ELSE
    BEGIN
      NAME = NULL;
      SELECT FIRST 1 TRIM(NAME) FROM SUBSCRIBER WHERE ID = :PUBLISHER INTO :NAME;
      TITLE = IIF(COALESCE(NAME, '') = '', '' || PUBLISHER, NAME || ' (' || PUBLISHER || ')');
      MSG = _UTF8 'Прайс-листы, полученные до обновления базы данных, принадлежат поставщику ' || TITLE ||
            _UTF8 ', который их прислал: ' || LISTS || _UTF8 '. Их изменяют только пакеты этого поставщика.';
      IF (ASKED_AGAIN = 1 AND EXISTS(SELECT 1 FROM SYNC WHERE PACKAGE_TYPE = 'WR' AND ID_ORG = :PUBLISHER
                                     AND HELD_REASON IS NOT NULL)) THEN
        MSG = MSG || _UTF8 ' Эти прайс-листы считались собственными прайс-листами аптеки, и изменения поставщика в них '
              || _UTF8 'не принимались: его прайс-листы будут запрошены повторно с начала при следующей обработке '
              || _UTF8 'входящей почты.';
      INSERT INTO NOTIFY_LOGS (NOTIFY_LOG_TYPE, MSG, SENDER, SUBJECT)
      VALUES (0, :MSG, _UTF8 'Обновление базы данных', _UTF8 'Издатели прайс-листов');
    END
  END
END^

SET TERM ; ^

COMMIT;
DROP TABLE TMP_PRICE_LIST_MARKS;

UPDATE DB_VARS SET DB_VERSION = 31;
COMMIT;

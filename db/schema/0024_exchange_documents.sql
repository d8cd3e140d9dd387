/* Invoices, refusals and defect lists in the exchange packages, the
   exchange-wide books received from the exchange server, and what a
   receiver keeps of data it could not store.

   Change numbers. REJECT and DEFECT get the column SID and its trigger as
   every table a package carries (the last trigger of the table); the rows
   already there are numbered here. A deleted refusal leaves its key in
   REJECT_DEL, as a deleted invoice does in INVOICE_DEL.

   Rules added (a rule for a type and table that exists already, for
   example one the exchange server sent, is left as it is):
   - "WR", wholesaler to pharmacy: the invoices ready to be sent (CAN_USE 1)
     of the recipient with their rows (a row goes when it or its invoice
     changed, so an invoice made ready later takes its older rows along), the
     deleted rows and invoices, the refusals of the recipient's request rows
     and the deleted refusals. The pharmacy files an invoice under the
     wholesaler that sent it (ID_ORG from the sender, matched by ID and
     ID_ORG, as requests are at the wholesaler) and does not take the
     wholesaler's user. The goods rule also takes the goods the invoice
     rows name.
   - "RW", pharmacy to wholesaler: the defect lists, filed under the sending
     pharmacy like its requests.
   - "XW", exchange server to wholesaler: the exchange-wide books (countries,
     cities, organisations, producers, certification bodies, currencies,
     goods groups, goods), the subscribers (the wholesaler keeps its own
     admission ISENABLED), the bad series with their letters and groups,
     and the producers' price registry. The server builds these packages;
     the rules here say how they are applied.

   Data held back. A received data package may carry a table the receiver
   has no rule for: the tables it has rules for are applied, the others
   are not, and the receiver acknowledges nothing from the first change
   number of such rows on. SYNC.HELD_SID, on the receiver's row of the
   package type and sender, is the last change number acknowledged while
   data is held back; HELD_TABLES names the tables (one a line). Once every
   one of them has a rule the receiver asks the sender for its data again
   from HELD_SID and clears both. */

SET SQL DIALECT 3;
SET AUTODDL ON;

ALTER TABLE REJECT ADD SID BIGINT;
ALTER TABLE DEFECT ADD SID BIGINT;
CREATE TABLE REJECT_DEL (ID TID NOT NULL, SID BIGINT);
CREATE DESCENDING INDEX IX_REJECT_SID ON REJECT (SID);
CREATE DESCENDING INDEX IX_DEFECT_SID ON DEFECT (SID);
CREATE DESCENDING INDEX IX_REJECT_DEL_SID ON REJECT_DEL (SID);

ALTER TABLE SYNC ADD HELD_SID BIGINT;
ALTER TABLE SYNC ADD HELD_TABLES BLOB SUB_TYPE TEXT;

COMMIT;

SET TERM ^ ;

CREATE TRIGGER REJECT_SID FOR REJECT ACTIVE BEFORE INSERT OR UPDATE POSITION 32000 AS
BEGIN
  NEW.SID = NEXT VALUE FOR GEN_SUPER;
END^
CREATE TRIGGER DEFECT_SID FOR DEFECT ACTIVE BEFORE INSERT OR UPDATE POSITION 32000 AS
BEGIN
  NEW.SID = NEXT VALUE FOR GEN_SUPER;
END^
CREATE TRIGGER REJECT_DEL_SID FOR REJECT_DEL ACTIVE BEFORE INSERT OR UPDATE POSITION 32000 AS
BEGIN
  NEW.SID = NEXT VALUE FOR GEN_SUPER;
END^
CREATE TRIGGER REJECT_AD FOR REJECT ACTIVE AFTER DELETE POSITION 0 AS
BEGIN
  INSERT INTO REJECT_DEL (ID) VALUES (OLD.ID);
END^

SET TERM ; ^

COMMIT;

/* The rows of an existing database get their numbers (the trigger gives them). */
UPDATE REJECT SET SID = NULL;
UPDATE DEFECT SET SID = NULL;

COMMIT;

/* The shipped rules pass through a staging table that is dropped at the end. */
CREATE TABLE TMP_PACKAGE_RULES (
    CHAR_CODE          CHAR(3) NOT NULL,
    TABLE_NAME         VARCHAR(63) NOT NULL,
    PARSE_ORDER        INTEGER NOT NULL,
    DESCRIPTION        VARCHAR(255),
    KEY_FIELDS         VARCHAR(255),
    FIELD_REPLACEMENTS VARCHAR(255),
    FIELD_VALUES       VARCHAR(255),
    SQL_TEXT           VARCHAR(2000)
);
COMMIT;

INSERT INTO TMP_PACKAGE_RULES VALUES ('WR', 'INVOICE', 80, _UTF8 'Накладные',
  'ID' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'ID_ORG', 'ID_USER=', 'ID_ORG=:ID_ORG_FROM',
  'select i.* from invoice i where i.id_org = :ID_ORG_TO and i.can_use = 1 and i.SID > :last_sid and i.SID <= :current_sid');
INSERT INTO TMP_PACKAGE_RULES VALUES ('WR', 'INVOICE_ROWS', 90, _UTF8 'Строки накладных', 'ID', NULL, NULL,
  'select r.* from invoice_rows r join invoice i on i.id = r.id_invoice where i.id_org = :ID_ORG_TO and i.can_use = 1 and ((r.SID > :last_sid and r.SID <= :current_sid) or (i.SID > :last_sid and i.SID <= :current_sid))');
INSERT INTO TMP_PACKAGE_RULES VALUES ('WR', 'INVOICE_ROWS_DEL', 100, _UTF8 'Удаленные строки накладных', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('WR', 'INVOICE_DEL', 110, _UTF8 'Удаленные накладные',
  'ID' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'ID_ORG', NULL, 'ID_ORG=:ID_ORG_FROM', NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('WR', 'REJECT', 120, _UTF8 'Отказы по заявкам', 'ID', NULL, NULL,
  'select r.* from reject r join preq_rows pr on pr.id = r.id_preq_rows join preq p on p.id = pr.id_preq where p.id_org = :ID_ORG_TO and r.SID > :last_sid and r.SID <= :current_sid');
INSERT INTO TMP_PACKAGE_RULES VALUES ('WR', 'REJECT_DEL', 130, _UTF8 'Удаленные отказы', 'ID', NULL, NULL, NULL);

INSERT INTO TMP_PACKAGE_RULES VALUES ('RW', 'DEFECT', 30, _UTF8 'Дефектура',
  'ID' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'ID_ORG', NULL, 'ID_ORG=:ID_ORG_FROM', NULL);

INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'COUNTRY_TOLMAR', 10, _UTF8 'Страны системы Kavit', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'CITY_TOLMAR', 20, _UTF8 'Города системы Kavit', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'ORG_TOLMAR', 30, _UTF8 'Организации системы Kavit', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'PRODUCER_TOLMAR', 40, _UTF8 'Производители системы Kavit', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'CERTIF_TOLMAR', 50, _UTF8 'Сертифицирующие органы системы Kavit', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'VALUTA_TOLMAR', 60, _UTF8 'Валюты системы Kavit', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'GOODS_GROUP_TOLMAR', 70, _UTF8 'Группы товаров системы Kavit', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'GOODS_TOLMAR', 80, _UTF8 'Товары системы Kavit', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'SUBSCRIBER', 90, _UTF8 'Подписчики системы Kavit', 'ID', 'ISENABLED=', NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'BS_GROUPS', 100, _UTF8 'Группы писем о браке', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'LAB_LETTERS', 110, _UTF8 'Письма о браке', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'BADSERIA', 120, _UTF8 'Забракованные серии', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'REGISTRY', 130, _UTF8 'Реестры цен производителей', 'ID', NULL, NULL, NULL);
INSERT INTO TMP_PACKAGE_RULES VALUES ('XW', 'REGISTRY_ROWS', 140, _UTF8 'Строки реестров цен производителей', 'ID', NULL, NULL, NULL);

INSERT INTO MAIL_PACKAGE_SQLS (ID_MAIL_PACKAGE_TYPES, TABLE_NAME, PARSE_ORDER, DESCRIPTION, KEY_FIELDS,
                               FIELD_REPLACEMENTS, FIELD_VALUES, SQL_TEXT)
SELECT T.ID, V.TABLE_NAME, V.PARSE_ORDER, V.DESCRIPTION, V.KEY_FIELDS, V.FIELD_REPLACEMENTS, V.FIELD_VALUES,
       V.SQL_TEXT
FROM TMP_PACKAGE_RULES V
JOIN MAIL_MESSAGE_TYPES T ON T.CHAR_CODE = V.CHAR_CODE
WHERE NOT EXISTS (SELECT 1 FROM MAIL_PACKAGE_SQLS S
                  WHERE S.ID_MAIL_PACKAGE_TYPES = T.ID AND UPPER(TRIM(S.TABLE_NAME)) = V.TABLE_NAME);

COMMIT;
DROP TABLE TMP_PACKAGE_RULES;
COMMIT;

/* The goods of the invoice rows go with them. Only the rule as it was
   shipped is changed; one the exchange server replaced stays. */
UPDATE MAIL_PACKAGE_SQLS
   SET SQL_TEXT = 'select g.* from goods g where exists (select 1 from prices p join prices_header h on h.id = p.id_prices_header where p.id_goods = g.id and (h.id_client is null or h.id_client = :ID_ORG_TO) and ((p.SID > :last_sid and p.SID <= :current_sid) or (g.SID > :last_sid and g.SID <= :current_sid))) or exists (select 1 from invoice_rows r join invoice i on i.id = r.id_invoice where r.id_goods = g.id and i.id_org = :ID_ORG_TO and i.can_use = 1 and ((r.SID > :last_sid and r.SID <= :current_sid) or (i.SID > :last_sid and i.SID <= :current_sid) or (g.SID > :last_sid and g.SID <= :current_sid)))'
 WHERE UPPER(TRIM(TABLE_NAME)) = 'GOODS'
   AND ID_MAIL_PACKAGE_TYPES IN (SELECT ID FROM MAIL_MESSAGE_TYPES WHERE CHAR_CODE = 'WR')
   AND CAST(SQL_TEXT AS VARCHAR(2000)) = 'select g.* from goods g where exists (select 1 from prices p join prices_header h on h.id = p.id_prices_header where p.id_goods = g.id and (h.id_client is null or h.id_client = :ID_ORG_TO) and ((p.SID > :last_sid and p.SID <= :current_sid) or (g.SID > :last_sid and g.SID <= :current_sid)))';

UPDATE DB_VARS SET DB_VERSION = 24;
COMMIT;

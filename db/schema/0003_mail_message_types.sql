/* The exchange's message types. Every type gets a record id, the role letters
   of its senders and receivers, a description (the mail subject), whether it
   carries an attachment, the type that answers it and whether only the newest
   unsent message of the type matters.

   Role letters: W wholesaler, R retail pharmacy, H remote manager, X exchange
   server. The exchange server also has the letter M in RECIPIENT, the letter
   the mail store uses for it, so every type the server receives holds both.
   A data type "AB" is sent by A to B; its acknowledgement "ABA" and its request
   "ABR" are sent by B to A. ID_ANSWER of "AB" is "ABA", of "ABR" it is "AB".
   ANSWEAR_TYPE is the same link under the name the mail store reads.

   Rows that exist already keep their values; only what they lack is filled.
   Query packages ("PQ") are sent only by the exchange server. Texts are
   marked as UTF-8, so the script reads the same through any connection
   character set. */

SET SQL DIALECT 3;
SET AUTODDL ON;

ALTER TABLE MAIL_MESSAGE_TYPES
    ADD ID TID,
    ADD RECIPIENT VARCHAR(10),
    ADD SENDER VARCHAR(10),
    ADD CODE_NAME VARCHAR(100),
    ADD DESCRIPTION VARCHAR(255),
    ADD ATTACH SMALLINT DEFAULT 0 NOT NULL,
    ADD ID_ANSWER TID,
    ADD DELETE_ALL_BUT_LAST SMALLINT DEFAULT 0 NOT NULL;

ALTER TABLE MAIL_MESSAGE_TYPES ADD ANSWEAR_TYPE COMPUTED BY (ID_ANSWER);

UPDATE MAIL_MESSAGE_TYPES SET ID = NEXT VALUE FOR GEN_SUPER WHERE ID IS NULL;
COMMIT;
ALTER TABLE MAIL_MESSAGE_TYPES ALTER ID SET NOT NULL;
ALTER TABLE MAIL_MESSAGE_TYPES ADD CONSTRAINT UQ_MAIL_MESSAGE_TYPES_ID UNIQUE (ID);
CREATE INDEX IX_MAIL_MESSAGE_TYPES_ANSWER ON MAIL_MESSAGE_TYPES (ID_ANSWER);

SET TERM ^ ;

CREATE TRIGGER MAIL_MESSAGE_TYPES_BI FOR MAIL_MESSAGE_TYPES ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW.ID IS NULL) THEN NEW.ID = NEXT VALUE FOR GEN_SUPER;
END^

SET TERM ; ^

/* The shipped rows pass through a staging table that is dropped at the end. */
CREATE TABLE TMP_MAIL_MESSAGE_TYPES (
    CHAR_CODE           CHAR(3) NOT NULL,
    GENERAL_TYPE        VARCHAR(10),
    SENDER              VARCHAR(10),
    RECIPIENT           VARCHAR(10),
    ATTACH              SMALLINT,
    CODE_NAME           VARCHAR(100),
    SHORT_NAME          VARCHAR(100),
    DESCRIPTION         VARCHAR(255),
    DELETE_ALL_BUT_LAST SMALLINT,
    ANSWER              CHAR(3)
);

INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('WR', 'D', 'W', 'R', 1, 'WHS_RTL_DATA', _UTF8 'Данные поставщика для аптеки', _UTF8 'Данные поставщика для аптеки', 0, 'WRA');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('WRA', 'A', 'R', 'W', 0, 'WHS_RTL_ACK', _UTF8 'Подтверждение: данные поставщика для аптеки', _UTF8 'Подтверждение получения: данные поставщика для аптеки', 1, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('WRR', 'R', 'R', 'W', 0, 'WHS_RTL_REQUEST', _UTF8 'Запрос: данные поставщика для аптеки', _UTF8 'Запрос на отправку: данные поставщика для аптеки', 0, 'WR');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('WX', 'D', 'W', 'XM', 1, 'WHS_SERVER_DATA', _UTF8 'Данные поставщика для сервера', _UTF8 'Данные поставщика для сервера', 0, 'WXA');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('WXA', 'A', 'X', 'W', 0, 'WHS_SERVER_ACK', _UTF8 'Подтверждение: данные поставщика для сервера', _UTF8 'Подтверждение получения: данные поставщика для сервера', 1, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('WXR', 'R', 'X', 'W', 0, 'WHS_SERVER_REQUEST', _UTF8 'Запрос: данные поставщика для сервера', _UTF8 'Запрос на отправку: данные поставщика для сервера', 0, 'WX');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('XW', 'D', 'X', 'W', 1, 'SERVER_WHS_DATA', _UTF8 'Данные сервера для поставщика', _UTF8 'Данные сервера для поставщика', 0, 'XWA');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('XWA', 'A', 'W', 'XM', 0, 'SERVER_WHS_ACK', _UTF8 'Подтверждение: данные сервера для поставщика', _UTF8 'Подтверждение получения: данные сервера для поставщика', 1, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('XWR', 'R', 'W', 'XM', 0, 'SERVER_WHS_REQUEST', _UTF8 'Запрос: данные сервера для поставщика', _UTF8 'Запрос на отправку: данные сервера для поставщика', 0, 'XW');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('XR', 'D', 'X', 'R', 1, 'SERVER_RTL_DATA', _UTF8 'Данные сервера для аптеки', _UTF8 'Данные сервера для аптеки', 0, 'XRA');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('XRA', 'A', 'R', 'XM', 0, 'SERVER_RTL_ACK', _UTF8 'Подтверждение: данные сервера для аптеки', _UTF8 'Подтверждение получения: данные сервера для аптеки', 1, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('XRR', 'R', 'R', 'XM', 0, 'SERVER_RTL_REQUEST', _UTF8 'Запрос: данные сервера для аптеки', _UTF8 'Запрос на отправку: данные сервера для аптеки', 0, 'XR');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('RX', 'D', 'R', 'XM', 1, 'RTL_SERVER_DATA', _UTF8 'Данные аптеки для сервера', _UTF8 'Данные аптеки для сервера', 0, 'RXA');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('RXA', 'A', 'X', 'R', 0, 'RTL_SERVER_ACK', _UTF8 'Подтверждение: данные аптеки для сервера', _UTF8 'Подтверждение получения: данные аптеки для сервера', 1, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('RXR', 'R', 'X', 'R', 0, 'RTL_SERVER_REQUEST', _UTF8 'Запрос: данные аптеки для сервера', _UTF8 'Запрос на отправку: данные аптеки для сервера', 0, 'RX');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('RW', 'D', 'R', 'W', 1, 'RTL_WHS_DATA', _UTF8 'Данные аптеки для поставщика', _UTF8 'Данные аптеки для поставщика', 0, 'RWA');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('RWA', 'A', 'W', 'R', 0, 'RTL_WHS_ACK', _UTF8 'Подтверждение: данные аптеки для поставщика', _UTF8 'Подтверждение получения: данные аптеки для поставщика', 1, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('RWR', 'R', 'W', 'R', 0, 'RTL_WHS_REQUEST', _UTF8 'Запрос: данные аптеки для поставщика', _UTF8 'Запрос на отправку: данные аптеки для поставщика', 0, 'RW');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('HX', 'D', 'H', 'XM', 1, 'MANAGER_SERVER_DATA', _UTF8 'Данные менеджера для сервера', _UTF8 'Данные менеджера для сервера', 0, 'HXA');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('HXA', 'A', 'X', 'H', 0, 'MANAGER_SERVER_ACK', _UTF8 'Подтверждение: данные менеджера для сервера', _UTF8 'Подтверждение получения: данные менеджера для сервера', 1, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('HXR', 'R', 'X', 'H', 0, 'MANAGER_SERVER_REQUEST', _UTF8 'Запрос: данные менеджера для сервера', _UTF8 'Запрос на отправку: данные менеджера для сервера', 0, 'HX');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('XH', 'D', 'X', 'H', 1, 'SERVER_MANAGER_DATA', _UTF8 'Данные сервера для менеджера', _UTF8 'Данные сервера для менеджера', 0, 'XHA');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('XHA', 'A', 'H', 'XM', 0, 'SERVER_MANAGER_ACK', _UTF8 'Подтверждение: данные сервера для менеджера', _UTF8 'Подтверждение получения: данные сервера для менеджера', 1, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('XHR', 'R', 'H', 'XM', 0, 'SERVER_MANAGER_REQUEST', _UTF8 'Запрос: данные сервера для менеджера', _UTF8 'Запрос на отправку: данные сервера для менеджера', 0, 'XH');
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('U', 'U', 'WRXH', 'WRXMH', 0, 'MAIL', _UTF8 'Письмо', _UTF8 'Письмо', 0, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('PQ', 'M', 'X', 'WRH', 1, 'QUERY', _UTF8 'Запросы', _UTF8 'Запросы к базе данных', 0, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('PQA', 'M', 'WRH', 'XM', 1, 'QUERY_ANSWER', _UTF8 'Ответ на запросы', _UTF8 'Ответ на запросы к базе данных', 0, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('ERR', 'E', 'WRXH', 'WRXMH', 0, 'ERROR', _UTF8 'Ошибка обработки', _UTF8 'Ошибка обработки пакета', 0, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('IF', 'M', 'WRXH', 'XM', 0, 'DEVELOPERS', _UTF8 'Разработчикам', _UTF8 'Сообщение разработчикам', 0, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('A', 'M', 'WX', 'WRH', 1, 'INFORMATION', _UTF8 'Информация', _UTF8 'Информационное сообщение', 0, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('DS', 'S', 'X', 'WRH', 1, 'SCRIPT', _UTF8 'Скрипт', _UTF8 'Скрипт обновления базы данных', 0, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('DSA', 'S', 'WRH', 'XM', 0, 'SCRIPT_DONE', _UTF8 'Скрипт выполнен', _UTF8 'Скрипт обновления выполнен', 0, NULL);
INSERT INTO TMP_MAIL_MESSAGE_TYPES VALUES ('DSF', 'S', 'WRH', 'XM', 0, 'SCRIPT_FAILED', _UTF8 'Ошибка скрипта', _UTF8 'Ошибка выполнения скрипта обновления', 0, NULL);

MERGE INTO MAIL_MESSAGE_TYPES T
USING TMP_MAIL_MESSAGE_TYPES V ON T.CHAR_CODE = V.CHAR_CODE
WHEN MATCHED THEN UPDATE SET
    GENERAL_TYPE = COALESCE(T.GENERAL_TYPE, V.GENERAL_TYPE),
    SENDER = COALESCE(T.SENDER, V.SENDER),
    RECIPIENT = COALESCE(T.RECIPIENT, V.RECIPIENT),
    CODE_NAME = COALESCE(T.CODE_NAME, V.CODE_NAME),
    SHORT_NAME = COALESCE(T.SHORT_NAME, V.SHORT_NAME),
    DESCRIPTION = COALESCE(T.DESCRIPTION, V.DESCRIPTION),
    ATTACH = V.ATTACH,
    DELETE_ALL_BUT_LAST = V.DELETE_ALL_BUT_LAST
WHEN NOT MATCHED THEN INSERT
    (CHAR_CODE, GENERAL_TYPE, SENDER, RECIPIENT, ATTACH, CODE_NAME, SHORT_NAME, DESCRIPTION, DELETE_ALL_BUT_LAST)
    VALUES (V.CHAR_CODE, V.GENERAL_TYPE, V.SENDER, V.RECIPIENT, V.ATTACH, V.CODE_NAME, V.SHORT_NAME,
            V.DESCRIPTION, V.DELETE_ALL_BUT_LAST);

UPDATE MAIL_MESSAGE_TYPES T
   SET ID_ANSWER = (SELECT A.ID FROM TMP_MAIL_MESSAGE_TYPES V JOIN MAIL_MESSAGE_TYPES A ON A.CHAR_CODE = V.ANSWER
                     WHERE V.CHAR_CODE = T.CHAR_CODE)
 WHERE T.ID_ANSWER IS NULL
   AND EXISTS (SELECT 1 FROM TMP_MAIL_MESSAGE_TYPES V WHERE V.CHAR_CODE = T.CHAR_CODE AND V.ANSWER IS NOT NULL);

COMMIT;
DROP TABLE TMP_MAIL_MESSAGE_TYPES;

UPDATE DB_VARS SET DB_VERSION = 3;
COMMIT;

/* Demonstration rows of the registry of rejected series: two letter groups,
   letters of the supervision service and of a regional laboratory (one not
   yet released), a repealing letter, and rejected series of the
   demonstration goods, one of them repealed. The two amoxicillin goods
   share a bad-series group of goods. Explicit ids stay below the id
   generator. */

SET SQL DIALECT 3;

UPDATE GOODS_TOLMAR SET ID_GROUP_BAD_SERIES = 1 WHERE ID IN (6007, 6009);

INSERT INTO BS_GROUPS (ID, NAME) VALUES (7001, 'Письма надзора');
INSERT INTO BS_GROUPS (ID, NAME) VALUES (7002, 'Региональные письма');

INSERT INTO LAB_LETTERS (ID, NAME, CODE, DATE_DOC, DATE_REG, DESCR, ORGAN_TYPE, CAN_USE, ID_BS_GROUPS)
  VALUES (7101, '01И-1234/24', '1234', '2024-03-12', '2024-03-14',
          'О забраковке лекарственных средств по показателю "Описание"', 4, 1, 7001);
INSERT INTO LAB_LETTERS (ID, NAME, CODE, DATE_DOC, DATE_REG, DESCR, ORGAN_TYPE, CAN_USE, ID_BS_GROUPS)
  VALUES (7102, '02-567', NULL, '2024-05-20', '2024-05-21',
          'Несоответствие по показателю "Подлинность"', 3, 0, 7002);
INSERT INTO LAB_LETTERS (ID, NAME, CODE, DATE_DOC, DATE_REG, DESCR, ORGAN_TYPE, CAN_USE, ID_BS_GROUPS)
  VALUES (7103, '01И-2001/24', '2001', '2024-06-03', '2024-06-04',
          'Об отмене забраковки', 4, 1, 7001);

INSERT INTO BADSERIA (ID, CODE, NAME, FORM, NAME_PRODUCER, NAME_COUNTRY, SERIA, NAME_UPAK, NAME_POST, PARAM,
                      PAR_ACTION, BRAKINFO, ID_LAB_LETTERS, ID_LAB_LETTERS_REPEAL, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR)
  VALUES (7201, NULL, 'Парацетамол', 'табл. 500мг №10', 'Фармстандарт', 'Россия', 'AB-1203',
          NULL, NULL, 'Описание', 'Изъять из обращения', NULL, 7101, NULL, 6001, 221);
INSERT INTO BADSERIA (ID, CODE, NAME, FORM, NAME_PRODUCER, NAME_COUNTRY, SERIA, NAME_UPAK, NAME_POST, PARAM,
                      PAR_ACTION, BRAKINFO, ID_LAB_LETTERS, ID_LAB_LETTERS_REPEAL, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR)
  VALUES (7202, NULL, 'Амоксициллин', 'капс. 250мг №16', 'Ранбакси Лабораториз', 'Индия', '140515',
          'О''Мэлли Фарма', NULL, 'Подлинность', 'Вернуть поставщику', NULL, 7102, NULL, 6007, 223);
INSERT INTO BADSERIA (ID, CODE, NAME, FORM, NAME_PRODUCER, NAME_COUNTRY, SERIA, NAME_UPAK, NAME_POST, PARAM,
                      PAR_ACTION, BRAKINFO, ID_LAB_LETTERS, ID_LAB_LETTERS_REPEAL, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR)
  VALUES (7203, NULL, 'Анальгин', 'табл. 500мг №10', 'Фармстандарт', 'Россия', 'Н-0042',
          NULL, NULL, 'Маркировка', 'Изъять из обращения', NULL, 7101, 7103, 6002, 221);

INSERT INTO INI (FSECTION, IDENT, PART, FVALUE)
  VALUES ('ENUMS', 'PAR_ACTION', 1, 'Изъять из обращения;Вернуть поставщику;Уничтожить');

COMMIT;

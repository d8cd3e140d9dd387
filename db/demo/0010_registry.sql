/* Demonstration rows of the producers' price registry: a complete registry,
   a supplement to it and a later complete registry with its own supplement,
   in roubles and one price in euro; one row names goods the exchange does
   not know. Explicit ids stay below the id generator. */

SET SQL DIALECT 3;

INSERT INTO VALUTA_TOLMAR (ID, NAME) VALUES (7501, 'Руб');
INSERT INTO VALUTA_TOLMAR (ID, NAME) VALUES (7502, 'Евро');

INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (7601, 'Реестр цен 2024', 1, '2024-01-15');
INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (7602, 'Дополнение 1 к реестру 2024', 0, '2024-04-01');
INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (7603, 'Реестр цен 2025', 1, '2025-01-15');
INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (7604, 'Дополнение 1 к реестру 2025', 0, '2025-03-10');

INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, NAME, FORM, NAME_PRODUCER, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR,
                           ID_VALUTA_TOLMAR, PRICEVAL, NAME_VALUTA)
  VALUES (7601, '101', 'Парацетамол', 'табл. 500мг №10', 'Фармстандарт', 6001, 221, 7501, 12.5, 'Руб');
INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, NAME, FORM, NAME_PRODUCER, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR,
                           ID_VALUTA_TOLMAR, PRICEVAL, NAME_VALUTA)
  VALUES (7601, '102', 'Анальгин', 'табл. 500мг №10', 'Фармстандарт', 6002, 221, 7501, 18.2, 'Руб');
INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, NAME, FORM, NAME_PRODUCER, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR,
                           ID_VALUTA_TOLMAR, PRICEVAL, NAME_VALUTA)
  VALUES (7602, '104', 'Аспирин', 'табл. 500мг №20', 'Байер', 6004, 222, 7502, 3.4, 'Евро');
INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, NAME, FORM, NAME_PRODUCER, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR,
                           ID_VALUTA_TOLMAR, PRICEVAL, NAME_VALUTA)
  VALUES (7603, '101', 'Парацетамол', 'табл. 500мг №10', 'Фармстандарт', 6001, 221, 7501, 13.1, 'Руб');
INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, NAME, FORM, NAME_PRODUCER, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR,
                           ID_VALUTA_TOLMAR, PRICEVAL, NAME_VALUTA)
  VALUES (7603, '107', 'Амоксициллин', 'капс. 250мг №16', 'Ранбакси', 6007, 223, 7501, 64.0, 'Руб');
INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, NAME, FORM, NAME_PRODUCER, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR,
                           ID_VALUTA_TOLMAR, PRICEVAL, NAME_VALUTA)
  VALUES (7604, '2025-д1', 'Валидол', 'табл. 60мг №10', 'Фармстандарт', NULL, 221, 7501, 25.0, 'Руб');

COMMIT;

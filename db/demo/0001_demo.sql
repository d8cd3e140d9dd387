/* Demonstration rows for a fresh workstation database: the wholesaler
   itself and a few retail subscribers (the message types of the exchange
   come with the schema).
   The administrator is added by the database tool with a password of its
   own making. */

SET SQL DIALECT 3;

INSERT INTO SUBSCRIBER (ID, NAME, ISENABLED, TOLMAR_MAIL, SUBSCRIBER_TYPE)
  VALUES (1001, 'ООО "Фармоптторг"', 1, 'whs@pharmopt.example', 2);
INSERT INTO SUBSCRIBER (ID, NAME, ISENABLED, TOLMAR_MAIL, SUBSCRIBER_TYPE)
  VALUES (1002, 'Аптека "Здоровье"', 1, 'apteka1@zdorovie.example', 1);
INSERT INTO SUBSCRIBER (ID, NAME, ISENABLED, TOLMAR_MAIL, SUBSCRIBER_TYPE)
  VALUES (1003, 'Аптека N 5', 1, 'apteka5@gorzdrav.example', 1);
INSERT INTO SUBSCRIBER (ID, NAME, ISENABLED, TOLMAR_MAIL, SUBSCRIBER_TYPE)
  VALUES (1004, 'Аптечный пункт "Рябинка"', 0, 'ryabinka@apteka.example', 1);

UPDATE DB_VARS SET MY_ID = 1001, MAIN_ADDRESS = 'server@kavit.example';

COMMIT;

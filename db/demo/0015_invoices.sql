/* Demonstration invoices of the wholesaler: one of today for Аптека
   "Здоровье" (being edited, one of its rows of a rejected series) and one of
   yesterday for Аптека N 5, ready to be sent. They were handed over by the
   trade program, so no user of the workstation entered them. */

SET SQL DIALECT 3;

INSERT INTO INVOICE (ID, ID_ORG, ID_USER, ID_ORG2, DATE_DOC, NUMBER_DOC, DATE_OTGRUS, FACTURA_DOC, CAN_USE)
  VALUES (7501, 1002, NULL, NULL, CURRENT_DATE, 'РН-000101', CURRENT_DATE, 'СФ-000101', 0);
INSERT INTO INVOICE (ID, ID_ORG, ID_USER, ID_ORG2, DATE_DOC, NUMBER_DOC, DATE_OTGRUS, FACTURA_DOC, CAN_USE)
  VALUES (7502, 1003, NULL, NULL, CURRENT_DATE - 1, 'РН-000100', CURRENT_DATE - 1, 'СФ-000100', 1);

INSERT INTO INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, ID_PRODUCER, SERIA, PRICE, QUANTITY, NDS, PRICE_FIRST,
                          MAXPROCENT, EM, ED, SROK)
  VALUES (7511, 7501, 5001, 321, 'AB-1203', 55.00, 10, 10, 40.00, 25, 1, 'уп', '2027-06-30');
INSERT INTO INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, ID_PRODUCER, SERIA, PRICE, QUANTITY, NDS, PRICE_FIRST,
                          MAXPROCENT, EM, ED, SROK)
  VALUES (7512, 7501, 5004, 321, '310524', 88.00, 5, 10, 50.00, 25, 1, 'уп', '2027-05-31');
INSERT INTO INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, ID_PRODUCER, SERIA, PRICE, QUANTITY, NDS, PRICE_FIRST,
                          MAXPROCENT, EM, ED, SROK)
  VALUES (7521, 7502, 5004, 321, '310524', 70.00, 20, 10, 50.00, 25, 1, 'уп', '2027-05-31');

COMMIT;

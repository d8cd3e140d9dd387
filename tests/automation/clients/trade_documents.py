#!/usr/bin/python3
"""The trade program hands over its documents, over the session bus: log in,
write an invoice header with two rows, a refusal, the rows of a price list
by their codes with their stock amounts, ask the invoice list for the root
object, and let the user pick a price list.

Usage: trade_documents.py USER PASSWORD
Prints one JSON object with what it read; exits 0 when every step answered.
"""
import json
import sys

import dbus

SERVICE = "ru.kavit.RovozA"
PREFIX = "ru.kavit.RovozA."
TIMEOUT = 300


def values(*items):
    return dbus.Array(list(items), signature="v")


def main():
    user, password = sys.argv[1], sys.argv[2]
    bus = dbus.SessionBus()
    factory = dbus.Interface(bus.get_object(SERVICE, "/ru/kavit/RovozA"), PREFIX + "ClassFactory")

    def create(progid, iface):
        obj = bus.get_object(SERVICE, factory.CreateObject(progid, timeout=TIMEOUT))
        return dbus.Interface(obj, PREFIX + "ITMTable"), dbus.Interface(obj, PREFIX + iface)

    srv_obj = bus.get_object(SERVICE, factory.CreateObject("RovozA.TMSrv", timeout=TIMEOUT))
    if not dbus.Interface(srv_obj, PREFIX + "ITMSrv").ConnectWP(user, password, timeout=TIMEOUT):
        print(json.dumps({"error": "login"}))
        return 1
    out = {}

    # The invoice header, then its rows.
    invoices, _ = create("RovozA.TMInvoiceList", "ITMInvoiceList")
    invoices.put_Active(True)
    invoices.Insert()
    invoices.put_FieldName("ID_ORG")
    invoices.put_AsFloat(31.0)
    invoices.put_FieldName("NUMBER_DOC")
    invoices.put_AsString("ТН-500")
    invoices.put_FieldName("DATE_DOC")
    invoices.put_AsDateTime(45400.0)
    header = float(invoices.Post())
    out["invoice"] = header
    root = bus.get_object(SERVICE, invoices.get_Srv())
    out["connected"] = bool(dbus.Interface(root, PREFIX + "ITMSrv").get_Connected())

    rows, rows_own = create("RovozA.TMInvoice", "ITMInvoice")
    rows_own.put_ID(header)
    rows.put_Active(True)
    rows.put_FieldNamesForUpdate("ID_INVOICE;ID_GOODS;QUANTITY;PRICE;SERIA")
    for goods, quantity, price, seria in ((401, 10, 12.5, "ПС-1"), (402, 4, 30.0, "ПС-2")):
        rows.Insert()
        rows.SetRecordFU(values(dbus.Int64(int(header)), dbus.Int64(goods), float(quantity), price, seria))
        rows.Post()
    out["invoice_rows"] = int(rows.RecordCount())

    refusals, _ = create("RovozA.TMRefusal", "ITMRefusal")
    refusals.put_Active(True)
    refusals.Insert()
    refusals.put_FieldName("ID_PREQ_ROWS")
    refusals.put_AsFloat(9021.0)
    refusals.put_FieldName("QUANTITY")
    refusals.put_AsFloat(1.0)
    refusals.put_FieldName("INFO")
    refusals.put_AsString("нет на складе")
    out["refusal"] = float(refusals.Post())

    # The price list's rows by code, with their stock.
    prices, prices_own = create("RovozA.TMPrices", "ITMPrices")
    prices_own.put_ID(60.0)
    prices.put_Active(True)
    prices.put_FieldNamesForUpdate("ID_PRICES_HEADER;ID_GOODS;PRICE;NDS;CODE")
    amounts = {}
    for code, goods, price, amount in (("A1", 401, 15.0, 12.5), ("A4", 402, 44.0, 3.0)):
        prices.SetKeys("CODE", values(code))
        row = float(prices.Update(values(dbus.Int64(60), dbus.Int64(goods), price, 10, code)))
        prices.SetKeys("ID", values(dbus.Int64(int(row))))
        if not prices.FindKey():
            prices.put_Active(True)
            prices.FindKey()
        prices.put_FieldName("PRICE")
        prices_own.put_Amount(amount)
        amounts[code] = {"id": row, "amount": float(prices_own.get_Amount()),
                         "field": str(prices.get_FieldName())}
    out["amounts"] = amounts

    # The user picks a list; the list object stands on it.
    headers, headers_own = create("RovozA.TMPricesList", "ITMPricesList")
    headers.put_Active(True)
    headers.SetKey("CAN_USE", 1)
    out["picked"] = float(headers_own.Select(False))
    headers.put_FieldName("ID")
    out["current"] = float(headers.get_AsFloat())
    out["keys"] = int(headers.KeyCount())
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())

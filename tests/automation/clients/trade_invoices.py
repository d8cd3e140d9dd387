#!/usr/bin/python3
"""The trade program hands its invoices and refusals to the workstation over the
session bus, as it does after it has worked a pharmacy's request through: it
waits until a workstation serves the bus name (one started by hand, not by the
bus), logs in, writes each invoice header and its rows, then the refusals.

Usage: trade_invoices.py USER PASSWORD < documents.json

documents.json:
  {"invoices": [{"id_org": 2, "number": "ТН-1", "date": 45400.0, "can_use": 1,
                 "rows": [[id_goods, quantity, price, nds, seria], ...]}],
   "refusals": [[id_preq_rows, quantity, info], ...]}

Prints one JSON object: the ids of the invoices, their row counts and the ids of
the refusals; exits 0 when every step answered.
"""
import json
import sys
import time

import dbus

SERVICE = "ru.kavit.RovozA"
PREFIX = "ru.kavit.RovozA."
TIMEOUT = 300


def values(*items):
    return dbus.Array(list(items), signature="v")


def main():
    user, password = sys.argv[1], sys.argv[2]
    documents = json.load(sys.stdin)
    bus = dbus.SessionBus()
    deadline = time.monotonic() + 120
    while not bus.name_has_owner(SERVICE):
        if time.monotonic() > deadline:
            print(json.dumps({"error": "nobody serves " + SERVICE}))
            return 1
        time.sleep(0.1)
    factory = dbus.Interface(bus.get_object(SERVICE, "/ru/kavit/RovozA"), PREFIX + "ClassFactory")

    def create(progid, iface):
        obj = bus.get_object(SERVICE, factory.CreateObject(progid, timeout=TIMEOUT))
        return dbus.Interface(obj, PREFIX + "ITMTable"), dbus.Interface(obj, PREFIX + iface)

    srv_obj = bus.get_object(SERVICE, factory.CreateObject("RovozA.TMSrv", timeout=TIMEOUT))
    if not dbus.Interface(srv_obj, PREFIX + "ITMSrv").ConnectWP(user, password, timeout=TIMEOUT):
        print(json.dumps({"error": "login"}))
        return 1
    out = {"invoices": [], "rows": [], "refusals": []}

    headers, _ = create("RovozA.TMInvoiceList", "ITMInvoiceList")
    headers.put_Active(True, timeout=TIMEOUT)
    rows, rows_own = create("RovozA.TMInvoice", "ITMInvoice")
    for invoice in documents.get("invoices", []):
        headers.Insert()
        headers.put_FieldName("ID_ORG")
        headers.put_AsFloat(float(invoice["id_org"]))
        headers.put_FieldName("NUMBER_DOC")
        headers.put_AsString(invoice["number"])
        headers.put_FieldName("DATE_DOC")
        headers.put_AsDateTime(float(invoice["date"]))
        headers.put_FieldName("CAN_USE")
        headers.put_AsInteger(int(invoice.get("can_use", 1)))
        header = float(headers.Post(timeout=TIMEOUT))
        out["invoices"].append(header)

        rows_own.put_ID(header)
        rows.put_Active(True, timeout=TIMEOUT)
        rows.put_FieldNamesForUpdate("ID_INVOICE;ID_GOODS;QUANTITY;PRICE;NDS;SERIA")
        for goods, quantity, price, nds, seria in invoice["rows"]:
            rows.Insert()
            rows.SetRecordFU(values(dbus.Int64(int(header)), dbus.Int64(goods), float(quantity), float(price),
                                    float(nds), seria))
            rows.Post(timeout=TIMEOUT)
        out["rows"].append(int(rows.RecordCount()))

    refusals, _ = create("RovozA.TMRefusal", "ITMRefusal")
    refusals.put_Active(True, timeout=TIMEOUT)
    for preq_row, quantity, info in documents.get("refusals", []):
        refusals.Insert()
        refusals.put_FieldName("ID_PREQ_ROWS")
        refusals.put_AsFloat(float(preq_row))
        refusals.put_FieldName("QUANTITY")
        refusals.put_AsFloat(float(quantity))
        refusals.put_FieldName("INFO")
        refusals.put_AsString(info)
        out["refusals"].append(float(refusals.Post(timeout=TIMEOUT)))
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())

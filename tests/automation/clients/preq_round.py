#!/usr/bin/python3
"""The trade program's round with the workstation's requests, over the session bus:
log in, read the waiting requests with their rows (completed from the price
lists), mark each one taken, check that a reopened list no longer offers them
and that a cleared mark brings one back, map a subscriber code and edit a row
of a reference book.

Usage: preq_round.py USER PASSWORD
Prints one JSON object with what it read; exits 0 when every step answered.
"""
import json
import sys

import dbus

SERVICE = "ru.kavit.RovozA"
PREFIX = "ru.kavit.RovozA."
TIMEOUT = 300


def plain(v):
    """A field value as JSON: Null None, currency and dates as numbers."""
    if isinstance(v, dbus.Struct):
        tag, payload = str(v[0]), v[1]
        if tag == "Currency":
            return int(payload) / 10000.0
        if tag == "Date":
            return float(payload)
        return None
    if isinstance(v, dbus.String):
        return str(v)
    return float(v)


def main():
    user, password = sys.argv[1], sys.argv[2]
    bus = dbus.SessionBus()
    factory = dbus.Interface(bus.get_object(SERVICE, "/ru/kavit/RovozA"), PREFIX + "ClassFactory")

    def create(progid, iface):
        obj = bus.get_object(SERVICE, factory.CreateObject(progid, timeout=TIMEOUT))
        return obj, dbus.Interface(obj, PREFIX + "ITMTable"), dbus.Interface(obj, PREFIX + iface)

    srv_obj = bus.get_object(SERVICE, factory.CreateObject("RovozA.TMSrv", timeout=TIMEOUT))
    if not dbus.Interface(srv_obj, PREFIX + "ITMSrv").ConnectWP(user, password, timeout=TIMEOUT):
        print(json.dumps({"error": "login"}))
        return 1

    _, lst, lst_own = create("RovozA.TMPreqList", "ITMPreqList")
    _, rows, rows_own = create("RovozA.TMPreq", "ITMPreq")

    def waiting():
        lst.put_Filter("regdt_used_trade is null")
        lst.put_Filtered(True)
        lst.put_Active(True)
        lst.Sort("ID")
        ids = []
        lst.First()
        while not lst.EOF():
            lst.put_FieldName("ID")
            ids.append(int(lst.get_AsFloat()))
            lst.Next()
        return ids

    out = {"waiting": waiting(), "requests": {}}
    rows_own.put_Adapted(True)
    taken_at = 45500.5
    lst.First()
    while not lst.EOF():
        lst.put_FieldName("ID")
        rid = float(lst.get_AsFloat())
        rows_own.put_ID(rid)
        rows.put_Active(True)
        names = str(rows.GetFieldNames()).split(";")
        read = []
        rows.First()
        while not rows.EOF():
            record = rows.GetRecord()
            read.append({n: plain(v) for n, v in zip(names, record)})
            rows.Next()
        out["requests"][str(int(rid))] = read
        lst_own.put_UsedDateTime(taken_at)
        lst.Next()
    out["waiting_after"] = waiting()
    # A mark cleared: the request waits again.
    lst.put_Filtered(False)
    lst.put_Active(True)
    lst.Sort("ID")
    lst.First()
    lst_own.put_UsedDateTime(0.0)
    out["waiting_cleared"] = waiting()

    # The subscriber codes of the trade program.
    _, subs, subs_own = create("RovozA.TMSubscribers", "ITMSubscribers")
    subs_own.SaveExternalCode("tp-31", 31.0)
    out["code_id"] = float(subs_own.GetIDByExternalCode("TP-31"))
    out["codes"] = str(subs_own.GetExternalCodeSTRByID(31.0, ";"))

    # A book row edited by its key.
    _, book, book_own = create("RovozA.TMRefTable", "ITMRefTable")
    book_own.put_TableType(3)
    out["book"] = str(book_own.GetTableName())
    book.put_Active(True)
    book.put_FieldNamesForUpdate("NAME")
    book.SetKeys("ID", dbus.Array([dbus.Int64(61)], signature="v"))
    out["book_id"] = float(book.Update(dbus.Array(["Поставщик (торг.)"], signature="v")))
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())

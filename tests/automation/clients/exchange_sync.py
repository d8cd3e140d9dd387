#!/usr/bin/python3
"""The trade program's synchronisation with the exchange data, over the
session bus: log in, read one producers' price registry and the bad series in
the wholesaler's own codes, and export the goods attributes to a text file.

Usage: exchange_sync.py USER PASSWORD REGISTRY_ID EXPORT_FILE
Prints one JSON object with what it read; exits 0 when every step answered.
"""
import json
import sys

import dbus

SERVICE = "ru.kavit.RovozA"
PREFIX = "ru.kavit.RovozA."
TIMEOUT = 300


def plain(v):
    if isinstance(v, dbus.Struct):
        return None if str(v[0]) in ("Null", "Empty") else float(v[1])
    if isinstance(v, dbus.String):
        return str(v)
    if isinstance(v, dbus.Boolean):
        return bool(v)
    return float(v)


def rows_of(table, fields):
    out = []
    table.First()
    while not table.EOF():
        row = {}
        for f in fields:
            table.put_FieldName(f)
            row[f] = None if table.IsNull() else str(table.get_AsString())
        out.append(row)
        table.Next()
    return out


def main():
    user, password, registry, export = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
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

    reg, reg_own = create("RovozA.TMProducerPriceRegistry", "ITMProducerPriceRegistry")
    reg.put_Active(True)
    reg_own.put_Adapted(True)
    out["registry_open_after_adapted"] = bool(reg.get_Active())
    reg_own.put_ID(registry)
    reg.put_Active(True)
    reg.Sort("ID;T_CODE")
    out["registry"] = rows_of(reg, ["ID", "T_CODE", "P_CODE", "PRICEVAL"])

    bad, bad_own = create("RovozA.TMBadSeries", "ITMBadSeries")
    bad_own.put_Adapted(True)
    bad.put_Active(True)
    bad.Sort("ID;T_CODE")
    out["adapted_flag"] = bool(bad_own.get_Adapted())
    out["bad_series"] = rows_of(bad, ["ID", "T_CODE", "P_CODE", "ID_GROUP_BAD_SERIES", "REDIR"])

    attrs, _ = create("RovozA.TMGoodsAttributes", "ITMGoodsAttributes")
    attrs.put_Active(True)
    attrs.Sort("CODE")
    out["attribute_fields"] = str(attrs.GetFieldNames())
    attrs.SaveToTXT(export, ";")
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())

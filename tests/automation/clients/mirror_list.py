#!/usr/bin/python3
"""What the trade program does to keep a workstation table in step with its own
list, through a table object on the session bus: log in, open the table, sort it
by the key, write every row of the list with SetKeys/Update and mark it seen,
delete the rows the list no longer has, then export the table.

Usage: mirror_list.py USER PASSWORD PROGID OUTPUT_FOLDER < list.json
(list.json: [[code, name], ...]). Prints one JSON object with the answers;
exits 0 when every call answered.
"""
import json
import sys

import dbus

SERVICE = "ru.kavit.RovozA"
PREFIX = "ru.kavit.RovozA."


def main():
    user, password, progid, out = sys.argv[1:5]
    rows = json.load(sys.stdin)
    bus = dbus.SessionBus()
    factory = dbus.Interface(bus.get_object(SERVICE, "/ru/kavit/RovozA"), PREFIX + "ClassFactory")
    srv_object = bus.get_object(SERVICE, factory.CreateObject("RovozA.TMSrv", timeout=120))
    srv = dbus.Interface(srv_object, PREFIX + "ITMSrv")
    if not srv.ConnectWP(user, password, timeout=300):
        print(json.dumps({"login": False}))
        return 1
    table_object = bus.get_object(SERVICE, factory.CreateObject(progid, timeout=120))
    table = dbus.Interface(table_object, PREFIX + "ITMTable")
    table.put_Active(True)
    table.Sort("CODE")
    table.put_FieldNamesForUpdate("NAME")
    answers = {"snapshot": int(table.CurrentKeysInit("CODE")), "ids": []}
    for code, name in rows:
        table.SetKeys("CODE", dbus.Array([dbus.Int32(code)], signature="v"))
        answers["ids"].append(float(table.Update(dbus.Array([name], signature="v"))))
        table.CurrentKeysCheck()
    answers["deleted"] = int(table.CurrentKeysDeleteNotUsed())
    table.put_Active(True)
    answers["count"] = int(table.RecordCount())
    table.SaveToTXT(out + "/goods.txt", ";")
    table.SaveToExcel(out + "/goods.xlsx")
    table.SaveToXML(out + "/goods.xml")
    table.SaveToADO("GOODS.DBF", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + out +
                    ";Extended Properties=dBase IV", True)
    try:
        table.put_Filter("CODE > 0; delete from SRV_T")
        table.put_Filtered(True)
        answers["bad_filter"] = "accepted"
    except dbus.exceptions.DBusException as e:
        answers["bad_filter"] = e.get_dbus_message()
    dbus.Interface(table_object, PREFIX + "Dispatch").Release()
    dbus.Interface(srv_object, PREFIX + "Dispatch").Release()
    print(json.dumps(answers, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())

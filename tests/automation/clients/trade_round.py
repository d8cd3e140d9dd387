#!/usr/bin/python3
"""What the trade program does at the start of its day, through the workstation's
automation server on the session bus: create the root object, log in, keep the
time of its price synchronisation, tell the workstation's user, and let go.

Usage: trade_round.py USER PASSWORD SYNC_NAME OLE_DATE
Prints one line per step; exits 0 when every step answered as expected.
"""
import sys

import dbus

SERVICE = "ru.kavit.RovozA"
PREFIX = "ru.kavit.RovozA."


def main():
    user, password, name, when = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    bus = dbus.SessionBus()
    factory = dbus.Interface(bus.get_object(SERVICE, "/ru/kavit/RovozA"), PREFIX + "ClassFactory")
    path = factory.CreateObject("RovozA.TMSrv", timeout=120)
    srv_object = bus.get_object(SERVICE, path)
    srv = dbus.Interface(srv_object, PREFIX + "ITMSrv")
    print("connected before login:", bool(srv.get_Connected()))
    ok = bool(srv.ConnectWP(user, password, timeout=300))
    print("login:", ok)
    if not ok:
        return 1
    print("user id:", int(srv.GetCurrentUser()))
    srv.SetTradeSyncTime(name, when)
    back = float(srv.GetTradeSyncTime(name))
    print("sync time:", back)
    # Sec omitted: the alert's default time (the signature says what is sent).
    srv.CreateHint("Цены синхронизированы", "Торговая программа", signature="ss")
    token = str(srv.GetCurrentPassword())
    print("token works:", bool(srv.ConnectWP(user, token)))
    dbus.Interface(srv_object, PREFIX + "Dispatch").Release()
    print("released")
    return 0 if back == when else 1


if __name__ == "__main__":
    sys.exit(main())

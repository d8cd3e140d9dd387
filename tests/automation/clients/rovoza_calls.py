#!/usr/bin/python3
"""A client of the workstation's automation server on the session bus.

Reads a JSON list of steps from standard input, runs them in order and prints
one JSON line per step: {"ok": value} or {"error": name, "message": text}.

Steps:
  {"new": "a", "progid": "RovozA.TMSrv"}              CreateObject, the path kept as "a"
  {"call": "a", "iface": "ITMSrv", "member": "M", "args": [...], "sig": "ss"}
                                                     a typed call (sig overrides the introspected signature)
  {"invoke": "a", "member": "M", "flags": 1, "args": [...]}    Dispatch.Invoke
  {"dispid": "a", "id": 201, "flags": 1, "args": [...]}        Dispatch.InvokeByDispID
  {"ids": "a", "names": ["M", "P"]}                  Dispatch.GetIDsOfNames
  {"release": "a"}                                   Dispatch.Release
  {"introspect": "a"}  or  {"introspect": "/path"}   the introspection XML
  {"keep": "b", "from": "a", "member": "M", ...}     a call whose object result is kept as "b"
  {"exit": 3}                                        prints {"ok": null} and ends with that status (no release)

Argument values: JSON numbers, strings, booleans and lists as python-dbus sends
them; {"date": d}, {"currency": n}, {"null": 0}, {"empty": 0} become the
(sv) structs of the contract; {"uint16": n}, {"int64": n}, {"double": x} force a type.
"""
import json
import sys

import dbus

SERVICE = "ru.kavit.RovozA"
FACTORY = "/ru/kavit/RovozA"
PREFIX = "ru.kavit.RovozA."
TIMEOUT = 300


def to_dbus(v):
    if isinstance(v, dict):
        if "date" in v:
            return dbus.Struct(("Date", dbus.Double(v["date"], variant_level=1)), signature="sv")
        if "currency" in v:
            return dbus.Struct(("Currency", dbus.Int64(v["currency"], variant_level=1)), signature="sv")
        if "null" in v:
            return dbus.Struct(("Null", dbus.Int32(0, variant_level=1)), signature="sv")
        if "empty" in v:
            return dbus.Struct(("Empty", dbus.Int32(0, variant_level=1)), signature="sv")
        if "uint16" in v:
            return dbus.UInt16(v["uint16"])
        if "int64" in v:
            return dbus.Int64(v["int64"])
        if "double" in v:
            return dbus.Double(v["double"])
        if "path" in v:
            return dbus.ObjectPath(v["path"])
    if isinstance(v, list):
        return dbus.Array([to_dbus(x) for x in v], signature="v")
    return v


def to_json(v):
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, dbus.ObjectPath):
        return {"path": str(v)}
    if isinstance(v, dbus.Struct):
        return {"struct": [to_json(x) for x in v]}
    if isinstance(v, (dbus.Array, list, tuple)):
        return [to_json(x) for x in v]
    if isinstance(v, (dbus.String, str)):
        return str(v)
    if isinstance(v, (dbus.Double, float)):
        return float(v)
    if isinstance(v, (int,)):
        return int(v)
    return repr(v)


def main():
    steps = json.load(sys.stdin)
    bus = dbus.SessionBus()
    paths = {}
    for step in steps:
        try:
            if "exit" in step:
                print(json.dumps({"ok": None}), flush=True)
                sys.exit(step["exit"])
            if "new" in step:
                factory = bus.get_object(SERVICE, FACTORY)
                path = factory.CreateObject(step["progid"], dbus_interface=PREFIX + "ClassFactory",
                                            timeout=TIMEOUT)
                paths[step["new"]] = str(path)
                result = {"path": str(path)}
            elif "introspect" in step:
                target = step["introspect"]
                path = paths.get(target, target)
                obj = bus.get_object(SERVICE, path, introspect=False)
                result = str(obj.Introspect(dbus_interface="org.freedesktop.DBus.Introspectable"))
            elif "call" in step or "keep" in step:
                name = step.get("call") or step.get("from")
                obj = bus.get_object(SERVICE, paths[name])
                kw = {"dbus_interface": PREFIX + step["iface"], "timeout": TIMEOUT}
                if "sig" in step:
                    kw["signature"] = step["sig"]
                args = [to_dbus(a) for a in step.get("args", [])]
                result = obj.get_dbus_method(step["member"])(*args, **kw)
                if "keep" in step:
                    paths[step["keep"]] = str(result)
                result = to_json(result)
            elif "invoke" in step:
                obj = bus.get_object(SERVICE, paths[step["invoke"]])
                result = to_json(obj.Invoke(step["member"], dbus.UInt16(step.get("flags", 1)),
                                            dbus.Array([to_dbus(a) for a in step.get("args", [])], signature="v"),
                                            dbus_interface=PREFIX + "Dispatch", timeout=TIMEOUT))
            elif "dispid" in step:
                obj = bus.get_object(SERVICE, paths[step["dispid"]])
                result = to_json(obj.InvokeByDispID(step["id"], dbus.UInt16(step.get("flags", 1)),
                                                    dbus.Array([to_dbus(a) for a in step.get("args", [])],
                                                               signature="v"),
                                                    dbus_interface=PREFIX + "Dispatch", timeout=TIMEOUT))
            elif "ids" in step:
                obj = bus.get_object(SERVICE, paths[step["ids"]])
                result = to_json(obj.GetIDsOfNames(step["names"], dbus_interface=PREFIX + "Dispatch"))
            elif "release" in step:
                obj = bus.get_object(SERVICE, paths[step["release"]])
                obj.Release(dbus_interface=PREFIX + "Dispatch")
                result = None
            else:
                raise ValueError("unknown step %r" % step)
            print(json.dumps({"ok": result}, ensure_ascii=False), flush=True)
        except dbus.exceptions.DBusException as e:
            print(json.dumps({"error": e.get_dbus_name(), "message": e.get_dbus_message()}, ensure_ascii=False),
                  flush=True)
        except TypeError as e:
            print(json.dumps({"error": "TypeError", "message": str(e)}, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()

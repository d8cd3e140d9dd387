"""Reads one e-mail message from standard input with Python's email package and
prints what an independent reader sees, as JSON (bytes in Base64)."""
import base64
import email
import email.policy
import json
import sys

data = sys.stdin.buffer.read()
msg = email.message_from_bytes(data, policy=email.policy.default)
raw = email.message_from_bytes(data, policy=email.policy.compat32)


def b64(b):
    return base64.b64encode(b or b"").decode("ascii")


def addresses(name):
    h = msg[name]
    if h is None:
        return []
    return [[a.display_name, a.addr_spec] for a in h.addresses]


def payload(part):
    return part.get_payload(decode=True)


out = {
    "headers": [[k, v] for k, v in raw.items()],
    "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
    "from": addresses("From"),
    "to": addresses("To"),
    "content_type": msg.get_content_type(),
    "charset": msg.get_content_charset(),
    "cte": raw["Content-Transfer-Encoding"],
    "is_multipart": msg.is_multipart(),
    "defects": [],
    "parts": [],
}
for part in msg.walk():
    out["defects"] += [type(d).__name__ for d in part.defects]
if msg.is_multipart():
    for part in msg.iter_parts():
        out["parts"].append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "cte": part["Content-Transfer-Encoding"],
            "filename": part.get_filename(),
            "disposition": part.get_content_disposition(),
            "content_id": part["Content-ID"],
            "payload": b64(payload(part)),
        })
else:
    out["body"] = b64(payload(msg))
json.dump(out, sys.stdout, ensure_ascii=False)

"""The tests' SMTP server (aiosmtpd), delivering into the POP3 rig's maildirs.

    smtp_server.py <rig> <plain port> <tls port>

Listens on 127.0.0.1: the plain port offers STARTTLS, the other speaks TLS from the
start; both present <rig>/cert.pem. The only account is whs / secret. Every
accepted message is written, bytes unchanged, into
<rig>/home/<local part of each recipient>/Maildir/new. The file <rig>/smtp_script may
hold lines "N reply" (for example "2 452 message sending quota exceeded, try later"),
which answer the N-th message of this server with that reply instead of taking it,
or "N drop", which takes the N-th message and then closes the connection (recorded
as a line {"n": N, "dropped": true}), or "N hold", which writes <rig>/smtp_holding
and keeps the N-th message unanswered until the file <rig>/smtp_release exists, then
takes it. Each message is recorded as one JSON line in <rig>/smtp_record.jsonl.
"""
import asyncio
import json
import os
import signal
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


def main():
    rig, plain_port, tls_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    record_path = os.path.join(rig, "smtp_record.jsonl")
    script_path = os.path.join(rig, "smtp_script")
    counter = {"n": 0}
    lock = threading.Lock()

    def script():
        out = {}
        if os.path.exists(script_path):
            with open(script_path) as f:
                for line in f:
                    line = line.strip()
                    if line:
                        n, _, reply = line.partition(" ")
                        out[int(n)] = reply
        return out

    def record(entry):
        with open(record_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            with lock:
                counter["n"] += 1
                n = counter["n"]
            answer = script().get(n, "")
            if answer == "hold":
                open(os.path.join(rig, "smtp_holding"), "w").close()
                while not os.path.exists(os.path.join(rig, "smtp_release")):
                    await asyncio.sleep(0.05)
                answer = ""
            entry = {
                "n": n,
                "from": envelope.mail_from,
                "rcpt": list(envelope.rcpt_tos),
                "auth": bool(session.authenticated),
                "tls": session.ssl is not None,
            }
            if answer and answer != "drop":
                entry["reply"] = answer
                record(entry)
                return answer
            for rcpt in envelope.rcpt_tos:
                local = rcpt.split("@", 1)[0]
                box = os.path.join(rig, "home", local, "Maildir")
                for sub in ("new", "cur", "tmp"):
                    os.makedirs(os.path.join(box, sub), exist_ok=True)
                name = "%d.M%dP%d.smtp" % (time.time(), n, os.getpid())
                tmp = os.path.join(box, "tmp", name)
                with open(tmp, "wb") as f:
                    f.write(envelope.original_content)
                os.rename(tmp, os.path.join(box, "new", name))
            entry["reply"] = "250"
            record(entry)
            if answer == "drop":
                def drop():
                    server.transport.close()
                    record({"n": n, "dropped": True})

                asyncio.get_running_loop().call_soon(drop)
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = getattr(auth_data, "login", None) == b"whs" and getattr(auth_data, "password", None) == b"secret"
        return AuthResult(success=ok, handled=False)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(rig, "cert.pem"), os.path.join(rig, "key.pem"))
    common = dict(authenticator=authenticator, auth_exclude_mechanism=["LOGIN"])
    plain = Controller(Handler(), hostname="127.0.0.1", port=plain_port, tls_context=context, **common)
    implicit = Controller(Handler(), hostname="127.0.0.1", port=tls_port, ssl_context=context, **common)
    implicit.start()
    plain.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    while not stop.wait(0.5):
        pass
    plain.stop()
    implicit.stop()


if __name__ == "__main__":
    main()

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
takes it. Lines naming a command answer that command instead: "starttls reply" (such
as "starttls 454 4.7.0 TLS not available") refuses STARTTLS on the plain port, which
then offers AUTH in clear as well; "mail reply" (such as "mail 530 5.7.0
Authentication required") answers MAIL FROM of a session that has not logged in.
A reply goes out in the bytes the script holds (UTF-8, or any other code page).
Each message is recorded as one JSON line in <rig>/smtp_record.jsonl; every STARTTLS,
AUTH (its mechanism only, never the credentials) and MAIL command as a line
{"command": ..., "tls": ...} in <rig>/smtp_commands.jsonl.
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
from aiosmtpd.smtp import SMTP, AuthResult


def main():
    rig, plain_port, tls_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    record_path = os.path.join(rig, "smtp_record.jsonl")
    commands_path = os.path.join(rig, "smtp_commands.jsonl")
    script_path = os.path.join(rig, "smtp_script")
    counter = {"n": 0}
    lock = threading.Lock()

    def script():
        out = {}
        if os.path.exists(script_path):
            with open(script_path, encoding="utf-8", errors="surrogateescape") as f:
                for line in f:
                    line = line.strip()
                    if line:
                        n, _, reply = line.partition(" ")
                        out[int(n) if n.isdigit() else n] = reply
        return out

    def raw(reply):
        return reply.encode("utf-8", "surrogateescape")

    def record(entry, path=record_path):
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    class ScriptedSMTP(SMTP):
        def _tls(self):
            return self._tls_protocol is not None or self.transport.get_extra_info("sslcontext") is not None

        def _command(self, name):
            record({"command": name, "tls": self._tls()}, commands_path)

        async def smtp_EHLO(self, hostname):
            if self.tls_context and "starttls" in script():
                self._auth_require_tls = False  # the login is offered in clear too
            await super().smtp_EHLO(hostname)

        async def smtp_STARTTLS(self, arg):
            self._command("STARTTLS")
            reply = script().get("starttls")
            if reply:
                await self.push(raw(reply))
                return
            await super().smtp_STARTTLS(arg)

        async def smtp_AUTH(self, arg):
            self._command("AUTH " + (arg or "").split(" ")[0])
            await super().smtp_AUTH(arg)

        async def smtp_MAIL(self, arg):
            self._command("MAIL")
            reply = script().get("mail")
            if reply and not self.session.authenticated:
                await self.push(raw(reply))
                return
            await super().smtp_MAIL(arg)

    class ScriptedController(Controller):
        def factory(self):
            return ScriptedSMTP(self.handler, **self.SMTP_kwargs)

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
                return raw(answer)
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
    plain = ScriptedController(Handler(), hostname="127.0.0.1", port=plain_port, tls_context=context, **common)
    implicit = ScriptedController(Handler(), hostname="127.0.0.1", port=tls_port, ssl_context=context, **common)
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

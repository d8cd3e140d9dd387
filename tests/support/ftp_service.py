#!/usr/bin/env python3
"""An FTP server on 127.0.0.1 for the FTP client tests (python3-pyftpdlib).
Prints "ready" once it holds its port.

Options:
  --port N             the port of the control connection
  --home DIR           the user's home folder (the server's root for the user)
  --user U --password P  the one user (all rights in the home folder)
  --log FILE           every command received is appended as one line ("PASS"
                       with its argument hidden), after a "CONNECT" line for
                       each new control connection
  --tls CERT KEY       explicit FTPS (AUTH TLS, PBSZ, PROT) with this certificate
  --tls-required       refuse USER/PASS before AUTH TLS and data before PROT P
  --dos                answer LIST in the MS-DOS form
  --listing FILE       answer every LIST with the bytes of FILE (and NLST with
                       the names in its lines)
  --foreign            accept data connections from and PORT commands to other
                       addresses than the client's
  --no-rest            no REST command (and no "REST STREAM" in FEAT)
  --throttle BYTES     at most BYTES bytes a second on each data connection
  --refuse-logins N    refuse the first N logins with 530
  --mute               accept connections and never answer
  --garbled            answer SIZE and MDTM with 213 and a text that is no number or time
  --refuse "VERB TEXT" answer 550 to VERB when its argument holds TEXT (repeatable)
  --refusal-text TEXT  the text of those 550 answers
  --charset NAME       the code page of the server's replies (utf8 by default, such as cp1251)
"""
import argparse
import os
import socket
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--home")
parser.add_argument("--user", default="user")
parser.add_argument("--password", default="secret")
parser.add_argument("--log")
parser.add_argument("--tls", nargs=2)
parser.add_argument("--tls-required", action="store_true")
parser.add_argument("--dos", action="store_true")
parser.add_argument("--listing")
parser.add_argument("--foreign", action="store_true")
parser.add_argument("--no-rest", action="store_true")
parser.add_argument("--throttle", type=int, default=0)
parser.add_argument("--refuse-logins", type=int, default=0)
parser.add_argument("--mute", action="store_true")
parser.add_argument("--garbled", action="store_true")
parser.add_argument("--refuse", action="append", default=[])
parser.add_argument("--refusal-text", default="Refused by the test server.")
parser.add_argument("--charset", default="utf8")
args = parser.parse_args()

if args.mute:
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    print("ready", flush=True)
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)

import logging  # noqa: E402

from pyftpdlib.authorizers import DummyAuthorizer, AuthenticationFailed  # noqa: E402
from pyftpdlib.log import config_logging  # noqa: E402
from pyftpdlib.filesystems import AbstractedFS  # noqa: E402
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402

log_lock = threading.Lock()


def log_line(text):
    if not args.log:
        return
    with log_lock:
        with open(args.log, "a", encoding="utf-8") as f:
            f.write(text + "\n")


class Authorizer(DummyAuthorizer):
    refused = 0

    def validate_authentication(self, username, password, handler):
        if Authorizer.refused < args.refuse_logins:
            Authorizer.refused += 1
            raise AuthenticationFailed("Login refused by the test server.")
        return DummyAuthorizer.validate_authentication(self, username, password, handler)


class DosFS(AbstractedFS):
    """Lists folders as an MS-DOS server does."""

    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            try:
                st = self.lstat(os.path.join(basedir, name))
            except OSError:
                if ignore_err:
                    continue
                raise
            t = time.gmtime(st.st_mtime)
            stamp = time.strftime("%m-%d-%y  %I:%M%p", t)
            if os.path.isdir(os.path.join(basedir, name)):
                line = "%s       <DIR>          %s\r\n" % (stamp, name)
            else:
                line = "%s %20d %s\r\n" % (stamp, st.st_size, name)
            yield line.encode("utf8")


class FixedListingFS(AbstractedFS):
    """Answers every LIST with the bytes of one file, and NLST with the names
    in it (what follows the eighth field of each line)."""

    def format_list(self, basedir, listing, ignore_err=True):
        with open(args.listing, "rb") as f:
            yield f.read()

    def listdir(self, path):
        with open(args.listing, "rb") as f:
            lines = f.read().decode("utf8", "replace").splitlines()
        return [line.split(None, 8)[8] for line in lines if len(line.split(None, 8)) == 9]


if args.tls:
    from pyftpdlib.handlers import TLS_FTPHandler
    base = TLS_FTPHandler
else:
    base = FTPHandler


class Handler(base):
    def on_connect(self):
        log_line("CONNECT")

    def pre_process_command(self, line, cmd, arg):
        if cmd == "PASS":
            log_line("PASS ******")
        else:
            log_line(line)
        for rule in args.refuse:
            verb, _, text = rule.partition(" ")
            if cmd == verb.upper() and text in arg:
                # As a server's own refusal would: RNTO ends the rename begun.
                if cmd == "RNTO":
                    self._rnfr = None
                self.respond("550 " + args.refusal_text)
                return
        return base.pre_process_command(self, line, cmd, arg)


if args.garbled:
    def garbled_size(self, path):
        self.respond("213 about a kilobyte")

    def garbled_mdtm(self, path):
        self.respond("213 yesterday at noon")

    Handler.ftp_SIZE = garbled_size
    Handler.ftp_MDTM = garbled_mdtm

if args.tls:
    Handler.certfile = args.tls[0]
    Handler.keyfile = args.tls[1]
    Handler.tls_control_required = args.tls_required
    Handler.tls_data_required = args.tls_required
if args.no_rest:
    Handler.proto_cmds = dict(Handler.proto_cmds)
    del Handler.proto_cmds["REST"]
if args.throttle and not args.tls:
    class Throttled(ThrottledDTPHandler):
        read_limit = args.throttle
        write_limit = args.throttle
    Handler.dtp_handler = Throttled
if args.dos:
    Handler.abstracted_fs = DosFS
elif args.listing:
    Handler.abstracted_fs = FixedListingFS
Handler.permit_foreign_addresses = args.foreign
if args.charset != "utf8":
    from pyftpdlib.handlers import asynchat

    def push_in_charset(self, s):
        asynchat.async_chat.push(self, s.encode(args.charset))

    Handler.push = push_in_charset
Handler.banner = "Test FTP server ready."
Handler.auth_failed_timeout = 0.05

authorizer = Authorizer()
authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
Handler.authorizer = authorizer

config_logging(level=logging.ERROR)
server = FTPServer(("127.0.0.1", args.port), Handler)
server.max_cons = 64
print("ready", flush=True)
server.serve_forever()

"""A scripted POP3 server for the faults a real server does not make.

    fake_pop3.py <port> <mailbox folder> [--bad-size N] [--small-size N] [--drop-retr N] [--stall-retr N]
                 [--stls REPLY] [--refuse-login REPLY] [--charset NAME]

Serves the files of the mailbox folder (sorted by name) as messages 1..n to any
user and password (USER/PASS or AUTH PLAIN). --bad-size N lists message N with the size "abc";
--small-size N lists message N as 1000 bytes whatever it holds; --drop-retr N
sends half of message N and closes the connection; --stall-retr N
sends half of message N and then nothing more, keeping the connection open; --stls REPLY
offers STLS (and SASL PLAIN) in its CAPA answer and answers STLS with REPLY (such as
"-ERR TLS not available"), going on in clear; --refuse-login REPLY answers PASS and
AUTH with REPLY. The replies given are sent in UTF-8, or in the code page --charset
names (such as cp1251). DELE marks, QUIT deletes the
marked files. Every command is appended to <folder>/../commands.log, without the
credentials: PASS as the word alone, AUTH with its mechanism alone.
"""
import asyncio
import os
import sys


def main():
    port = int(sys.argv[1])
    folder = sys.argv[2]
    bad_size = small_size = drop_retr = stall_retr = 0
    stls = refuse_login = None
    charset = "utf-8"
    args = sys.argv[3:]
    while args:
        if args[0] == "--bad-size":
            bad_size = int(args[1])
        elif args[0] == "--small-size":
            small_size = int(args[1])
        elif args[0] == "--drop-retr":
            drop_retr = int(args[1])
        elif args[0] == "--stall-retr":
            stall_retr = int(args[1])
        elif args[0] == "--stls":
            stls = args[1]
        elif args[0] == "--refuse-login":
            refuse_login = args[1]
        elif args[0] == "--charset":
            charset = args[1]
        args = args[2:]

    def reply(text):
        # The argument's own bytes, whatever the locale decoded them as.
        return os.fsencode(text).decode("utf-8").encode(charset) + b"\r\n"

    log_path = os.path.join(os.path.dirname(os.path.abspath(folder)), "commands.log")

    def messages():
        return [os.path.join(folder, n) for n in sorted(os.listdir(folder))]

    def stuffed(data):
        lines = data.split(b"\r\n")
        out = b"\r\n".join(b"." + l if l.startswith(b".") else l for l in lines)
        if not out.endswith(b"\r\n"):
            out += b"\r\n"
        return out + b".\r\n"

    async def session(reader, writer):
        files = messages()
        marked = set()

        def send(data):
            writer.write(data)

        send(b"+OK fake ready\r\n")
        while True:
            line = await reader.readline()
            if not line:
                break
            text = line.decode("latin-1").strip()
            parts = text.split(" ")
            verb = parts[0].upper()
            logged = " ".join(parts[:2]) if verb == "AUTH" else verb if verb == "PASS" else text
            with open(log_path, "a") as log:
                log.write(logged + "\n")
            if verb == "CAPA":
                extra = b"STLS\r\nSASL PLAIN\r\n" if stls else b""
                send(b"+OK\r\nUSER\r\nTOP\r\nUIDL\r\n" + extra + b".\r\n")
            elif verb == "STLS" and stls:
                send(reply(stls))
            elif verb in ("PASS", "AUTH") and refuse_login:
                send(reply(refuse_login))
            elif verb == "AUTH" and len(parts) > 1 and parts[1].upper() == "PLAIN":
                if len(parts) < 3:
                    send(b"+ \r\n")
                    await writer.drain()
                    await reader.readline()  # the credentials
                send(b"+OK\r\n")
            elif verb in ("USER", "PASS", "NOOP"):
                send(b"+OK\r\n")
            elif verb == "LIST":
                out = b"+OK %d messages\r\n" % len(files)
                for i, f in enumerate(files, 1):
                    size = b"abc" if i == bad_size else b"1000" if i == small_size else str(os.path.getsize(f)).encode()
                    out += b"%d " % i + size + b"\r\n"
                send(out + b".\r\n")
            elif verb == "TOP":
                data = open(files[int(parts[1]) - 1], "rb").read()
                head = data.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n"
                send(b"+OK\r\n" + stuffed(head))
            elif verb == "RETR":
                n = int(parts[1])
                data = open(files[n - 1], "rb").read()
                if n == stall_retr:
                    send(b"+OK\r\n" + data[: len(data) // 2])
                    await writer.drain()
                    await reader.read()  # until the client goes away
                    writer.close()
                    return
                if n == drop_retr:
                    send(b"+OK\r\n" + data[: len(data) // 2])
                    await writer.drain()
                    writer.close()
                    return
                send(b"+OK %d octets\r\n" % len(data) + stuffed(data))
            elif verb == "DELE":
                marked.add(int(parts[1]))
                send(b"+OK marked\r\n")
            elif verb == "QUIT":
                for n in marked:
                    os.remove(files[n - 1])
                send(b"+OK bye\r\n")
                await writer.drain()
                writer.close()
                return
            else:
                send(b"-ERR unknown command\r\n")
            await writer.drain()
        writer.close()

    async def serve():
        server = await asyncio.start_server(session, "127.0.0.1", port)
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    main()

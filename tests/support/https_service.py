#!/usr/bin/env python3
"""A small HTTP(S) server on 127.0.0.1 for the HTTP client tests.

Arguments: port cert.pem key.pem root-folder. With "-" for both certificate
arguments it speaks plain HTTP. Prints "ready" once it holds the port.

Routes (the first path segment picks the behaviour; the rest of the path and
the query are free, so a test can point a service's base address at
https://127.0.0.1:<port>/<behaviour>):
  /ok/...          200 with the bytes of <root>/sheet (404 when missing)
  /missing/...     404 with a short HTML page
  /tohttp/...      302 to the same path under http:// and /ok
  /tohost/H/...    302 to the same scheme and port on host H, path /echo/...
  /tofile/...      302 to file:///etc/hostname
  /nolength/...    200 "no length" with Last-Modified and no Content-Length
                   (the connection closes after the body)
  /relative/...    302 with the path-relative Location "../headers/"
  /big/...         200 with <root>/big_size bytes (Content-Length announced)
  /bigchunked/...  200 with <root>/big_size bytes, chunked, no length
  /cut/...         Content-Length 100000, 1000 bytes sent, then the connection closes
  /slow/N/C/MS/... 200 with N bytes "z" (Content-Length announced), sent in
                   pieces of C bytes with MS milliseconds before each piece
  /chain/N/...     302 to /chain/N-1/... while N > 0; /chain/0 answers "end"
  /created/...     201 with a Location to /ok/... and a body "created"
  /headers/...     200 "hello" with Last-Modified and X-Test headers
  /echo/...        200 with the request's body; X-Echo-Method and
                   X-Echo-Content-Type tell the method and content type received
  /setcookie/N/V/  200 "cookie" setting the cookie N=V
  /status/C/...    answers the status C with the body "status C"
  /reason/C/R/...  the same with the reason phrase R (percent-encoded bytes,
                   sent as they are: UTF-8 or any other code page)
  /file/M/N/NAME   the bytes of <root>/NAME with its Last-Modified; M "range"
                   answers a "Range: bytes=A-" with 206, M "norange" always
                   sends the whole file with 200; N > 0: the first GET of NAME
                   that reaches byte N of its body stops there for 30 s;
                   M "cut" sends N bytes of the whole file and closes.
                   M may join words with "+" to "range": "etag" sends an ETag
                   made from the content ("weak" makes it a weak one), "swap"
                   puts <root>/NAME.next (content and date) in place of NAME
                   once the range probe ("bytes=1-1") has been answered,
                   "failrange" answers a GET with a Range with 503 and a body,
                   "badrange" answers a Range with the part from byte 0,
                   "nodate" sends no Last-Modified.
                   A range request with If-Range (an ETag or a date) whose
                   validator is not the file's present one gets the whole
                   file with 200, as RFC 9110 asks.
A request in the absolute form of a proxy ("GET http://host:port/path") is
answered by the route of its path.
Every request line is appended to <root>/requests.log, and the method, path,
proxy flag, headers and body (Base64) of every request as one JSON object per
line to <root>/requests.jsonl.
"""
import base64
import email.utils
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

port, cert, key, root = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
plain = cert == "-"
scheme = "http" if plain else "https"
lock = threading.Lock()
stalled = set()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send_body(self, code, body, headers=(), reason=None):
        self.send_response(code, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_request_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send_stream(self, size, piece, pause, chunked=False):
        self.send_response(200)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        sent = 0
        try:
            while sent < size:
                if pause:
                    time.sleep(pause)
                n = min(len(piece), size - sent)
                if chunked:
                    self.wfile.write(b"%x\r\n" % n + piece[:n] + b"\r\n")
                else:
                    self.wfile.write(piece[:n])
                self.wfile.flush()
                sent += n
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass
        self.close_connection = True

    def send_file(self, mode, stall_at, name):
        path = os.path.join(root, name)
        if not name or ".." in name.split("/") or not os.path.isfile(path):
            return self.send_body(404, b"no file")
        words = mode.split("+")
        mode = words[0]
        with open(path, "rb") as f:
            data = f.read()
        modified = email.utils.formatdate(os.stat(path).st_mtime, usegmt=True)
        etag = None
        if "etag" in words:
            etag = '"%s"' % hashlib.sha256(data).hexdigest()[:20]
            if "weak" in words:
                etag = "W/" + etag
        start = 0
        wanted = self.headers.get("Range", "")
        validator = self.headers.get("If-Range")
        # A weak tag never matches, a date only when it is the present one.
        current = validator is not None and (validator == modified or (
            etag is not None and not etag.startswith("W/") and validator == etag))
        if "failrange" in words and wanted and self.command == "GET":
            return self.send_body(503, b"busy, try again later")
        if mode == "range" and wanted.startswith("bytes=") and "-" in wanted and (validator is None or current):
            first, last = wanted[6:].split("-", 1)
            start = int(first) if first.isdigit() else 0
            end = int(last) if last.isdigit() else len(data) - 1
            end = min(end, len(data) - 1)
            if "badrange" in words:
                start = 0
            if start > end:
                return self.send_body(416, b"")
            body = data[start:end + 1]
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
        else:
            body = data
            self.send_response(200)
            if mode == "range":
                self.send_header("Accept-Ranges", "bytes")
        if etag is not None:
            self.send_header("ETag", etag)
        if "nodate" not in words:
            self.send_header("Last-Modified", modified)
        self.send_header("Content-Length", str(len(body)))
        # The swap happens before the answer leaves, so the client's next request sees it.
        if self.command == "HEAD" and "swap" in words and wanted == "bytes=1-1" and os.path.isfile(path + ".next"):
            os.replace(path + ".next", path)
        self.end_headers()
        if self.command == "HEAD":
            return
        if mode == "cut":
            self.wfile.write(body[:stall_at])
            self.wfile.flush()
            self.close_connection = True
            return
        try:
            with lock:
                stall = stall_at > 0 and name not in stalled and len(body) > stall_at
                if stall:
                    stalled.add(name)
            if stall:
                self.wfile.write(body[:stall_at])
                self.wfile.flush()
                time.sleep(30)
                self.close_connection = True
                return
            self.wfile.write(body)
        except OSError:
            self.close_connection = True

    def handle_any(self):
        path = self.path
        proxied = path.startswith("http://") or path.startswith("https://")
        if proxied:
            parsed = urllib.parse.urlsplit(path)
            path = parsed.path + ("?" + parsed.query if parsed.query else "")
        body = self.read_request_body() if self.command in ("POST", "PUT") else b""
        with lock:
            with open(os.path.join(root, "requests.log"), "a", encoding="utf-8") as log:
                log.write(self.command + " " + path + "\n")
            with open(os.path.join(root, "requests.jsonl"), "a", encoding="utf-8") as log:
                record = {"method": self.command, "path": path, "proxied": proxied,
                          "headers": [[k, v] for k, v in self.headers.items()],
                          "body": base64.b64encode(body).decode("ascii")}
                log.write(json.dumps(record) + "\n")
        parts = path.split("/")
        kind = parts[1].split("?")[0] if len(parts) > 1 else ""
        rest = "/".join(parts[2:])
        if kind == "ok":
            try:
                with open(os.path.join(root, "sheet"), "rb") as f:
                    data = f.read()
            except OSError:
                return self.send_body(404, b"no sheet")
            return self.send_body(200, data, [("Content-Type", "application/vnd.ms-excel")])
        if kind == "missing":
            return self.send_body(404, b"<html><body>Not found</body></html>", [("Content-Type", "text/html")])
        if kind == "tohttp":
            return self.send_body(302, b"", [("Location", "http://127.0.0.1:%d/ok/%s" % (port, rest))])
        if kind == "tohost":
            host = parts[2] if len(parts) > 2 else "localhost"
            tail = "/".join(parts[3:])
            return self.send_body(302, b"", [("Location", "%s://%s:%d/echo/%s" % (scheme, host, port, tail))])
        if kind == "nolength":
            self.send_response(200)
            self.send_header("Last-Modified", "Tue, 15 Nov 1994 08:12:31 GMT")
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(b"no length")
            self.close_connection = True
            return
        if kind == "tofile":
            return self.send_body(302, b"", [("Location", "file:///etc/hostname")])
        if kind == "relative":
            return self.send_body(302, b"moved", [("Location", "../headers/")])
        if kind in ("big", "bigchunked"):
            with open(os.path.join(root, "big_size")) as f:
                size = int(f.read().strip())
            return self.send_stream(size, b"x" * 65536, 0, chunked=(kind == "bigchunked"))
        if kind == "slow":
            size = int(parts[2]) if len(parts) > 2 and parts[2].isdigit() else 100000
            piece = int(parts[3]) if len(parts) > 3 and parts[3].isdigit() else 4096
            pause = int(parts[4]) if len(parts) > 4 and parts[4].isdigit() else 50
            return self.send_stream(size, b"z" * max(1, piece), pause / 1000.0)
        if kind == "cut":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"y" * 1000)
            self.wfile.flush()
            self.close_connection = True
            return
        if kind == "chain":
            n = int(parts[2]) if len(parts) > 2 and parts[2].isdigit() else 0
            if n > 0:
                return self.send_body(302, b"", [("Location", "/chain/%d/" % (n - 1))])
            return self.send_body(200, b"end")
        if kind == "created":
            return self.send_body(201, b"created", [("Location", "/headers/")])
        if kind == "headers":
            return self.send_body(200, b"hello", [("Last-Modified", "Tue, 15 Nov 1994 08:12:31 GMT"),
                                                  ("X-Test", "  value one  ")])
        if kind == "echo":
            return self.send_body(200, body, [("X-Echo-Method", self.command),
                                              ("X-Echo-Content-Type", self.headers.get("Content-Type", ""))])
        if kind == "setcookie":
            name = parts[2] if len(parts) > 2 else "c"
            value = parts[3] if len(parts) > 3 else "1"
            return self.send_body(200, b"cookie", [("Set-Cookie", "%s=%s; Path=/" % (name, value))])
        if kind == "file":
            return self.send_file(parts[2] if len(parts) > 2 else "range",
                                  int(parts[3]) if len(parts) > 3 and parts[3].isdigit() else 0,
                                  "/".join(parts[4:]).split("?")[0])
        if kind in ("status", "reason"):
            code = int(parts[2]) if len(parts) > 2 and parts[2].isdigit() else 200
            reason = None
            if kind == "reason" and len(parts) > 3:
                # http.server writes the status line in Latin-1: these bytes go out unchanged.
                reason = urllib.parse.unquote_to_bytes(parts[3].split("?")[0]).decode("latin-1")
            return self.send_body(code, b"status %d" % code, reason=reason)
        return self.send_body(404, b"unknown")

    do_GET = handle_any
    do_HEAD = handle_any
    do_POST = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
if not plain:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
server.daemon_threads = True
print("ready", flush=True)
server.serve_forever()

#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the HTTP client tests.

Arguments: port cert.pem key.pem root-folder.

Routes (the first path segment picks the behaviour; the rest of the path and
the query are free, so a test can point a service's base address at
https://127.0.0.1:<port>/<behaviour>):
  /ok/...          200 with the bytes of <root>/sheet (404 when missing)
  /missing/...     404 with a short HTML page
  /tohttp/...      302 to the same path under http:// and /ok
  /big/...         200 with <root>/big_size bytes (Content-Length announced)
  /bigchunked/...  200 with <root>/big_size bytes, chunked, no length
  /cut/...         Content-Length 100000, 1000 bytes sent, then the connection closes
  /chain/N/...     302 to /chain/N-1/... while N > 0; /chain/0 answers "end"
  /created/...     201 with a Location to /ok/... and a body "created"
  /headers/...     200 "hello" with Last-Modified and X-Test headers
Every request line is appended to <root>/requests.log.
"""
import http.server
import os
import ssl
import sys
import threading

port, cert, key, root = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send_body(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        with lock:
            with open(os.path.join(root, "requests.log"), "a", encoding="utf-8") as log:
                log.write(self.command + " " + self.path + "\n")
        parts = self.path.split("/")
        kind = parts[1].split("?")[0] if len(parts) > 1 else ""
        rest = "/".join(parts[2:])
        if kind == "ok":
            try:
                with open(os.path.join(root, "sheet"), "rb") as f:
                    body = f.read()
            except OSError:
                return self.send_body(404, b"no sheet")
            return self.send_body(200, body, [("Content-Type", "application/vnd.ms-excel")])
        if kind == "missing":
            return self.send_body(404, b"<html><body>Not found</body></html>", [("Content-Type", "text/html")])
        if kind == "tohttp":
            return self.send_body(302, b"", [("Location", "http://127.0.0.1:%d/ok/%s" % (port, rest))])
        if kind in ("big", "bigchunked"):
            with open(os.path.join(root, "big_size")) as f:
                size = int(f.read().strip())
            self.send_response(200)
            block = b"x" * 65536
            if kind == "big":
                self.send_header("Content-Length", str(size))
                self.end_headers()
                sent = 0
                try:
                    while sent < size:
                        n = min(len(block), size - sent)
                        self.wfile.write(block[:n])
                        sent += n
                except OSError:
                    pass
            else:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                sent = 0
                try:
                    while sent < size:
                        n = min(len(block), size - sent)
                        self.wfile.write(b"%x\r\n" % n + block[:n] + b"\r\n")
                        sent += n
                    self.wfile.write(b"0\r\n\r\n")
                except OSError:
                    pass
            self.close_connection = True
            return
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
        return self.send_body(404, b"unknown")

    do_GET = handle_any
    do_HEAD = handle_any
    do_POST = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.daemon_threads = True
server.serve_forever()

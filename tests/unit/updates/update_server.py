#!/usr/bin/env python3
"""A local server for the update service's tests. Prints "PORT <n>" once it
listens on 127.0.0.1, then serves until killed.

  update_server.py FOLDER

  /file/NAME     NAME from FOLDER, 200
  /status/CODE   that status with a short body (none for 204)
  /stall         200 announcing 100 bytes, sends 10, then nothing for 60 s
  /accept/TYPE/NAME  NAME, only to a request with "Accept: TYPE" (else 406)
  /notjson       200 with a body that is no JSON
  /dl/...        200 with the request's path as it arrived, as the body
  /short/NAME    NAME, announcing 1000 bytes more, then the connection ends
  /drip          200 announcing 1000 bytes, one every 0.2 s
  /gzip/NAME     NAME, gzip-compressed unless asked for "Accept-Encoding: identity"
"""
import gzip
import os
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("?", 1)[0].strip("/").split("/")
        route, args = parts[0], parts[1:]
        if route == "file":
            path = os.path.join(FOLDER, os.path.basename(args[0]))
            if not os.path.isfile(path):
                self.send_body(404, b"missing")
                return
            with open(path, "rb") as f:
                self.send_body(200, f.read())
        elif route == "status":
            code = int(args[0])
            if code == 204:
                self.send_response(204)
                self.end_headers()
            else:
                self.send_body(code, b"status")
        elif route == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(60)
        elif route == "short":
            with open(os.path.join(FOLDER, os.path.basename(args[0])), "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) + 1000))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
        elif route == "drip":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(1000):
                    self.wfile.write(b"d")
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                self.close_connection = True
        elif route == "gzip":
            with open(os.path.join(FOLDER, os.path.basename(args[0])), "rb") as f:
                body = f.read()
            if self.headers.get("Accept-Encoding") == "identity":
                self.send_body(200, body)
            else:
                self.send_body(200, gzip.compress(body), [("Content-Encoding", "gzip")])
        elif route == "dl":
            self.send_body(200, self.path.encode())
        elif route == "notjson":
            self.send_body(200, b"<html>not json</html>")
        elif route == "accept":
            # Served only to a request whose Accept header is exactly ARGS[0].
            wanted = urllib.parse.unquote(args[0])
            if self.headers.get("Accept") != wanted:
                self.send_body(406, b"not acceptable")
                return
            with open(os.path.join(FOLDER, os.path.basename(args[1])), "rb") as f:
                self.send_body(200, f.read())
        else:
            self.send_body(404, b"missing")


ThreadingHTTPServer.daemon_threads = True
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()

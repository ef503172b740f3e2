#!/usr/bin/env python3
"""A small HTTP(S) server for the client's tests. Prints "PORT <n>" once it
listens on 127.0.0.1, then serves until killed.

  test_server.py [--cert FILE --key FILE]
"""
import argparse
import gzip
import ssl
import urllib.parse
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


# What each "large-error" answer managed to send before the client went away,
# by its path, recorded once the answer has ended.
written = {}
written_changed = threading.Condition()


def pattern(n):
    return bytes(i % 251 for i in range(n))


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
        # A request through a proxy names the whole address.
        proxied = self.path.startswith("http://")
        if proxied:
            self.path = "/" + self.path.split("/", 3)[3]
        parts = self.path.split("?", 1)[0].strip("/").split("/")
        route, args = parts[0], parts[1:]
        if route == "echo":
            text = "".join(f"{k}: {v}\n" for k, v in self.headers.items())
            headers = [("X-Test", "yes"), ("X-Test", "second"), ("X-Path", self.path)]
            if proxied:
                headers.append(("X-Proxied", "yes"))
            self.send_body(200, text.encode(), headers)
        elif route == "status":
            code = int(args[0])
            if code in (204, 304):
                self.send_response(code)
                self.end_headers()
            else:
                self.send_body(code, f"status {code}".encode())
        elif route == "bytes":
            self.send_body(200, pattern(int(args[0])))
        elif route == "chunked":
            n = int(args[0])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = pattern(n)
            for i in range(0, n, 1000):
                piece = data[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif route == "announce":
            # Announces more than it will ever send.
            self.send_response(200)
            self.send_header("Content-Length", args[0])
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(30)
        elif route == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
        elif route == "drip":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            for _ in range(1000):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.1)
        elif route == "large-error":
            # An error page far larger than a client should ever read.
            n = int(args[0])
            self.send_response(404)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            piece = b"e" * 65536
            try:
                while sent < n:
                    self.wfile.write(piece[:n - sent])
                    sent += min(len(piece), n - sent)
            except OSError:
                self.close_connection = True
            finally:
                with written_changed:
                    written[self.path] = sent
                    written_changed.notify_all()
        elif route == "written":
            # Waits for the named "large-error" answer to end.
            target = self.path.split("?", 1)[1]
            with written_changed:
                written_changed.wait_for(lambda: target in written, timeout=60)
            self.send_body(200, str(written.get(target, -1)).encode())
        elif route == "redirect":
            n = int(args[0])
            if n > 0:
                self.send_body(302, b"moved", [("Location", f"/redirect/{n - 1}")])
            else:
                self.send_body(200, b"arrived")
        elif route == "to":
            target = urllib.parse.unquote(self.path.split("?", 1)[1])
            # A redirect's own body may announce anything; it is not the download.
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.write(b"moved")
        elif route == "short":
            # Announces more than it sends, then ends the connection cleanly
            # (over TLS with a close_notify), as a truncating attacker would.
            announced, sent = int(args[0]), int(args[1])
            self.send_response(200)
            self.send_header("Content-Length", str(announced))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern(sent))
            self.wfile.flush()
            self.close_connection = True
            if isinstance(self.connection, ssl.SSLSocket):
                self.connection.settimeout(5)
                try:
                    self.connection.unwrap()
                except (OSError, ssl.SSLError):
                    pass
        elif route == "trickle":
            # N bytes, one every MS milliseconds: never stalls, never hurries.
            n, ms = int(args[0]), int(args[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            try:
                for _ in range(n):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(ms / 1000)
            except OSError:
                self.close_connection = True
        elif route == "identity":
            # Compresses unless the request asks for the body as it is.
            body = b"the body as it is"
            if self.headers.get("Accept-Encoding") == "identity":
                self.send_body(200, body)
            else:
                self.send_body(200, gzip.compress(body), [("Content-Encoding", "gzip")])
        else:
            self.send_body(404, b"no such route")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    opts = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if opts.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(opts.cert, opts.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

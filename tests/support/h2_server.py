#!/usr/bin/python3
"""A TLS server that offers HTTP/2 first (ALPN "h2", then "http/1.1"), as
the update host's CDN does, and misbehaves as a route asks, in whichever of
the two protocols the client chose. Runs on Debian's python3-h2, so on
/usr/bin/python3. Prints "PORT <n>" once it listens on 127.0.0.1, then
serves until killed.

  h2_server.py --cert FILE --key FILE [--folder DIR] [--first close|http1]

  /protocol      200, the protocol the handshake chose, as the body
  /file/NAME     NAME from DIR, 200
  /silent        nothing more: over HTTP/2 not even the answer to the
                 client's SETTINGS, only the server's own SETTINGS
  /stall         headers announcing 100 bytes, then nothing
  /short         "Content-Length: 2000", 100 bytes, then the stream ends
                 (over HTTP/1.1 the connection, with a close_notify)
  /huge-headers  1 MiB of header fields (over HTTP/2 in CONTINUATION
                 frames), then nothing

--first changes what happens right after the handshake, before any request
is read: "close" ends the connection, "http1" writes an HTTP/1.1 answer
whatever protocol was chosen.
"""
import argparse
import os
import socket
import ssl
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions

HOLD = 120  # how long a silent answer keeps its connection open, in seconds
HUGE = [(f"x-pad-{i:04d}", "p" * 1000) for i in range(1050)]


def pattern(n):
    return bytes(i % 251 for i in range(n))


class Exchange:
    """One connection; serves each request by its route."""

    def __init__(self, sock, folder):
        self.sock = sock
        self.folder = folder
        self.protocol = sock.selected_alpn_protocol() or "none"

    def file(self, name):
        path = os.path.join(self.folder or "", os.path.basename(name))
        if not self.folder or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()


class Http2(Exchange):
    def serve(self):
        config = h2.config.H2Configuration(client_side=False, header_encoding="utf-8",
                                           validate_outbound_headers=False)
        self.conn = h2.connection.H2Connection(config=config)
        self.conn.initiate_connection()
        self.sock.sendall(self.conn.data_to_send())
        while True:
            data = self.sock.recv(65536)
            if not data:
                return
            for event in self.conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    headers = dict(event.headers)
                    if not self.answer(event.stream_id, headers.get(":path", "/")):
                        time.sleep(HOLD)
                        return
            self.flush()

    def flush(self):
        self.sock.sendall(self.conn.data_to_send())

    def answer(self, stream, path):
        """False when the connection is to go silent."""
        route, _, arg = path.strip("/").partition("/")
        if route == "silent":
            return False
        if route == "stall":
            self.conn.send_headers(stream, [(":status", "200"), ("content-length", "100")])
            self.flush()
            return False
        if route == "short":
            self.conn.send_headers(stream, [(":status", "200"), ("content-length", "2000")])
            self.conn.send_data(stream, pattern(100), end_stream=True)
            return True
        if route == "huge-headers":
            self.conn.max_outbound_frame_size = 16384
            self.conn.send_headers(stream, [(":status", "200")] + HUGE)
            self.flush()
            return False
        body = self.protocol.encode() if route == "protocol" else self.file(arg) if route == "file" else None
        status = "200" if body is not None else "404"
        body = body if body is not None else b"missing"
        self.conn.send_headers(stream, [(":status", status), ("content-length", str(len(body)))])
        for i in range(0, len(body), 16384):
            self.send_data(stream, body[i:i + 16384])
        self.conn.end_stream(stream)
        return True

    def send_data(self, stream, piece):
        # The client's flow-control window: wait for it to open when shut.
        while self.conn.local_flow_control_window(stream) < len(piece):
            self.flush()
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("closed")
            self.conn.receive_data(data)
        self.conn.send_data(stream, piece)


class Http1(Exchange):
    def serve(self):
        buffered = b""
        while b"\r\n\r\n" not in buffered:
            data = self.sock.recv(65536)
            if not data:
                return
            buffered += data
        path = buffered.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
        route, _, arg = path.strip("/").partition("/")
        if route == "silent":
            time.sleep(HOLD)
        elif route == "stall":
            self.sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
            time.sleep(HOLD)
        elif route == "short":
            self.sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\nConnection: close\r\n\r\n" +
                              pattern(100))
            close_cleanly(self.sock)
        elif route == "huge-headers":
            head = "".join(f"{k}: {v}\r\n" for k, v in HUGE)
            self.sock.sendall(b"HTTP/1.1 200 OK\r\n" + head.encode())
            time.sleep(HOLD)
        else:
            body = self.protocol.encode() if route == "protocol" else self.file(arg) if route == "file" else None
            status = b"200 OK" if body is not None else b"404 Not Found"
            body = body if body is not None else b"missing"
            self.sock.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() +
                              b"\r\nConnection: close\r\n\r\n" + body)
            close_cleanly(self.sock)


def close_cleanly(sock):
    sock.settimeout(5)
    try:
        sock.unwrap()
    except (OSError, ssl.SSLError):
        pass


def handle(raw, context, opts):
    try:
        with context.wrap_socket(raw, server_side=True) as sock:
            if opts.first == "close":
                close_cleanly(sock)
                return
            if opts.first == "http1":
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello")
                time.sleep(1)
                close_cleanly(sock)
                return
            kind = Http2 if sock.selected_alpn_protocol() == "h2" else Http1
            kind(sock, opts.folder).serve()
    except (OSError, ssl.SSLError, ConnectionError, h2.exceptions.H2Error):
        pass
    finally:
        raw.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--folder")
    parser.add_argument("--first", choices=["close", "http1"])
    opts = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(opts.cert, opts.key)
    context.set_alpn_protocols(["h2", "http/1.1"])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=handle, args=(raw, context, opts), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())

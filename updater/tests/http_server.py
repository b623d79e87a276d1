#!/usr/bin/env python3
"""A scriptable HTTP/1.0 server for the updater's tests and the demo.

    http_server.py [--routes ROUTES.json] [--record DIR] [--root DIR] [--port N] [--stdin-lifetime]

Listens on 127.0.0.1 (port 0: any free one), prints "port N" on stdout once it listens, and
serves until it is terminated or, with --stdin-lifetime, until stdin closes (so a test's server
ends with the test process however that ends).

ROUTES.json: {"routes": {"/path": ROUTE, ...}}. Every string is read as bytes (code points
0-255), so binary bodies pass through JSON escapes. A ROUTE holds:
  status       code of the status line (200)
  reason       its reason text (the standard one for the code)
  status_line  the whole status line instead of the two above
  headers      header lines, e.g. ["Location: http://host/x"]
  length       add "Content-Length: <body size>" unless a header line starts with it (true)
  body         the body
  body_size    instead of body: that many bytes of a repeating pattern
  mode         how the response goes out:
                 normal              head, then body
                 with_headers        head and body in one send
                 drip                the whole response drip_bytes at a time every drip_ms
                 close_before_blank  status and header lines without the blank line, then close
                 stall               nothing; the connection is held for stall_ms (or until the
                                     client closes)
                 endless_header      header lines without end until the client closes
                 raw                 the bytes of "raw" exactly, then close
  linger_ms    after the request's blank line, record whatever else the client sends this long

Paths not in the table are served from --root when given (404 otherwise).
Each request's raw bytes are written to DIR/NNNNNN.req before the response starts.
"""

import argparse
import http
import http.server
import json
import os
import socket
import sys
import threading
import time

ROUTES = {}
RECORD_DIR = None
ROOT = None
_counter_lock = threading.Lock()
_counter = 0


def as_bytes(text):
    return text.encode("latin-1")


class Tee:
    """The request stream, remembering every byte read from it."""

    def __init__(self, stream):
        self.stream = stream
        self.data = bytearray()

    def readline(self, *args):
        line = self.stream.readline(*args)
        self.data += line
        return line

    def read(self, *args):
        chunk = self.stream.read(*args)
        self.data += chunk
        return chunk

    def __getattr__(self, name):
        return getattr(self.stream, name)


def record(data):
    global _counter
    if RECORD_DIR is None:
        return
    with _counter_lock:
        _counter += 1
        name = os.path.join(RECORD_DIR, "%06d.req" % _counter)
        with open(name + ".tmp", "wb") as f:
            f.write(bytes(data))
        os.replace(name + ".tmp", name)


def route_body(route):
    if "file" in route:
        return b""
    if "body_size" in route:
        pattern = b"0123456789abcdef"
        size = int(route["body_size"])
        return (pattern * (size // len(pattern) + 1))[:size]
    return as_bytes(route.get("body", ""))


def route_head(route, body):
    if "status_line" in route:
        status_line = as_bytes(route["status_line"])
    else:
        status = int(route.get("status", 200))
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Unknown"
        reason = route.get("reason", reason)
        status_line = as_bytes("HTTP/1.0 %d %s" % (status, reason))
    lines = [as_bytes(h) for h in route.get("headers", [])]
    size = os.path.getsize(route["file"]) if "file" in route else len(body)
    if route.get("length", True) and not any(l.startswith(b"Content-Length:") for l in lines):
        lines.append(b"Content-Length: %d" % size)
    return status_line, lines


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def setup(self):
        super().setup()
        self.rfile = Tee(self.rfile)

    def log_message(self, *args):
        pass

    def send_bytes(self, data):
        try:
            self.wfile.write(data)
            self.wfile.flush()
            return True
        except OSError:
            return False

    def wait_for_close(self, seconds):
        """Holds the connection until the client closes it or the time is up."""
        self.connection.settimeout(0.05)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                if not self.connection.recv(4096):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def linger(self, route):
        ms = route.get("linger_ms", 0)
        if not ms:
            return
        self.connection.settimeout(0.01)
        end = time.monotonic() + ms / 1000.0
        while time.monotonic() < end:
            try:
                chunk = self.connection.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            self.rfile.data += chunk
        self.connection.settimeout(None)

    def do_GET(self):
        route = ROUTES.get(self.path)
        if route is None:
            route = self.file_route()
        self.linger(route)
        record(self.rfile.data)
        body = route_body(route)
        status_line, lines = route_head(route, body)
        head = status_line + b"\r\n" + b"".join(l + b"\r\n" for l in lines) + b"\r\n"
        mode = route.get("mode", "normal")
        if "file" in route:
            # A file below --root goes out as it is on disk, at the speed of the loopback.
            if self.send_bytes(head):
                try:
                    with open(route["file"], "rb") as f:
                        self.connection.sendfile(f)
                except OSError:
                    pass
        elif mode == "normal":
            self.send_bytes(head) and self.send_bytes(body)
        elif mode == "with_headers":
            self.send_bytes(head + body)
        elif mode == "drip":
            data = head + body
            step = max(1, int(route.get("drip_bytes", 1)))
            pause = route.get("drip_ms", 5) / 1000.0
            for at in range(0, len(data), step):
                if not self.send_bytes(data[at:at + step]):
                    break
                time.sleep(pause)
        elif mode == "close_before_blank":
            self.send_bytes(head[:-2])
        elif mode == "stall":
            self.wait_for_close(route.get("stall_ms", 60000) / 1000.0)
        elif mode == "endless_header":
            filler = b"X-Filler: " + b"a" * 1000 + b"\r\n"
            if self.send_bytes(status_line + b"\r\n"):
                for _ in range(65536):
                    if not self.send_bytes(filler):
                        break
        elif mode == "raw":
            self.send_bytes(as_bytes(route.get("raw", "")))
        self.close_connection = True

    def file_route(self):
        """A file below --root, or 404."""
        if ROOT is not None:
            rel = self.path.split("?", 1)[0].lstrip("/")
            parts = rel.split("/")
            if rel and all(p not in ("", ".", "..") for p in parts):
                path = os.path.join(ROOT, *parts)
                if os.path.isfile(path):
                    return {"file": path}
        return {"status": 404, "body": "not found"}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ROUTES, RECORD_DIR, ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes")
    parser.add_argument("--record")
    parser.add_argument("--root")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--stdin-lifetime", action="store_true")
    args = parser.parse_args()
    if args.routes:
        with open(args.routes, encoding="utf-8") as f:
            ROUTES = json.load(f).get("routes", {})
    RECORD_DIR = args.record
    ROOT = args.root
    server = Server(("127.0.0.1", args.port), Handler)
    print("port %d" % server.server_address[1], flush=True)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)

    if args.stdin_lifetime:
        threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()

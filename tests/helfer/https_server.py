#!/usr/bin/python3
"""A scripted HTTPS server for the tests of zib's outside services.

Listens on 127.0.0.1 on a free port, serves TLS with the certificate it is
given, answers each request as the script file says and records every request
as one JSON line.

The script file (re-read for every request, so a test can change it while the
server runs) is a JSON object whose keys are "METHOD /path" or "/path" (the
path without its query; the first form wins) and whose values describe the
reply:
  status        the status code (200)
  headers       [[name, value], ...] in this order
  body          the reply body as text (UTF-8)
  body_file     a file whose bytes are the reply body
  delay         seconds to wait before answering
  never         true: read the request, record it, never answer
  run_after     {"bytes": n, "argv": [...]}: run this program once n bytes of
                the request body have arrived, then read on
A request without a scripted reply gets 404.

Each record: {"method", "path" (with query), "headers": [[name, value], ...],
"body_hex", "expected" (the Content-Length, or null), "received",
"complete"}. A body that ends before its Content-Length is recorded with
"complete": false.
"""

import argparse
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

LOG_LOCK = threading.Lock()


def load_script(path):
    try:
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except FileNotFoundError:
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zib-test"
    sys_version = ""

    def log_message(self, format, *args):
        pass

    def record(self, body, expected, complete):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_hex": body.hex(),
            "expected": expected,
            "received": len(body),
            "complete": complete,
        }
        line = json.dumps(entry) + "\n"
        with LOG_LOCK:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()
                os.fsync(f.fileno())

    def read_body(self, reply):
        length = self.headers.get("Content-Length")
        if length is None:
            return b"", None, True
        expected = int(length)
        run_after = reply.get("run_after") if reply else None
        body = bytearray()
        ran = False
        while len(body) < expected:
            if run_after and not ran and len(body) >= run_after["bytes"]:
                subprocess.run(run_after["argv"], timeout=60, check=False)
                ran = True
            want = expected - len(body)
            if run_after and not ran:
                want = min(want, run_after["bytes"] - len(body))
            try:
                chunk = self.rfile.read1(min(want, 1 << 16))
            except (OSError, ValueError):
                chunk = b""
            if not chunk:
                return bytes(body), expected, False
            body += chunk
        return bytes(body), expected, True

    def handle_any(self):
        script = load_script(self.server.script_path)
        key = self.path.split("?", 1)[0]
        reply = script.get(self.command + " " + key, script.get(key))
        body, expected, complete = self.read_body(reply)
        self.record(body, expected, complete)
        if not complete:
            self.close_connection = True
            return
        if reply is None:
            reply = {"status": 404, "body": "no reply scripted for " + key}
        if reply.get("never"):
            while True:
                time.sleep(3600)
        if reply.get("delay"):
            time.sleep(float(reply["delay"]))
        if "body_file" in reply:
            with open(reply["body_file"], "rb") as f:
                data = f.read()
        else:
            data = reply.get("body", "").encode("utf-8")
        try:
            self.send_response_only(int(reply.get("status", 200)))
            for name, value in reply.get("headers", []):
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, script_path, log_path):
        self.context = context
        self.script_path = script_path
        self.log_path = log_path
        super().__init__(address, Handler)

    # The handshake runs on the connection's own thread, so a client that
    # connects and says nothing never holds up the others.
    def finish_request(self, request, client_address):
        try:
            request.settimeout(60)
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            Handler(tls, client_address, self)
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass


def end_with_parent(parent):
    # A test binary that crashes must not leave its server behind.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--stderr")
    p.add_argument("--parent", type=int, help="end when this process is no longer the parent")
    args = p.parse_args()
    if args.stderr:
        sys.stderr = open(args.stderr, "a", encoding="utf-8", buffering=1)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    open(args.log, "a").close()
    server = Server(("127.0.0.1", 0), context, args.script, args.log)
    port = server.server_address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, args.port_file)
    if args.parent:
        threading.Thread(target=end_with_parent, args=(args.parent,), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The demo's stand-in for a monitoring service: an HTTP server on 127.0.0.1 only, on a free
port, that records every request it receives and answers 200. While it answers a request whose
path ends in /fail or in the ping's own id (the run's last request) it runs WINDOW_CMD, if given,
so that the demo can read Dovrek's window before it closes.
Usage: demo-listener.py PORT_FILE RECORD_FILE [WINDOW_CMD...]"""
import subprocess
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

port_file, record_file, window_cmd = sys.argv[1], sys.argv[2], sys.argv[3:]


class Handler(BaseHTTPRequestHandler):
    def handle_one(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        with open(record_file, "a", encoding="utf-8") as out:
            out.write(f"{self.command} {unquote(self.path)}\n")
            if self.headers.get("Content-Type"):
                out.write(f"    Content-Type: {self.headers['Content-Type']}\n")
            if body:
                out.write(f"    body: {body}\n")
        if window_cmd and not self.path.endswith("/start"):
            subprocess.run(window_cmd, stdin=subprocess.DEVNULL, check=False)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")

    do_GET = do_POST = handle_one

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file, "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()

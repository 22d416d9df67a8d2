#!/usr/bin/env python3
"""The notification tests' own HTTP and HTTPS server, on 127.0.0.1 only.

  notify_server.py start DIR   makes a self-signed certificate with openssl, starts the server in
                               the background and writes DIR/info (http=, https=, closed= ports)
  notify_server.py stop DIR    ends it

Every request is appended to DIR/requests.jsonl before it is answered: method, path, the query
decoded, headers and body. The path says how to answer: /<test>/<script>/..., where the script is
a list of answers joined by "-" (the n-th request to that test and script gets the n-th, the last
repeating): a status code, "hang" (accept and never answer) or "tohttp" (a redirect from HTTPS to
the same path over plain HTTP).
"""
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()
COUNTS = {}


def serve(folder):
    log_path = os.path.join(folder, "requests.jsonl")
    ports = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            url = urllib.parse.urlsplit(self.path)
            record = {
                "scheme": "https" if isinstance(self.connection, ssl.SSLSocket) else "http",
                "method": self.command,
                "path": urllib.parse.unquote(url.path),
                "rawquery": url.query,
                "query": dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True)),
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", errors="replace"),
                "time": time.time(),
            }
            parts = url.path.split("/")
            test = parts[1] if len(parts) > 1 else ""
            script = (parts[2] if len(parts) > 2 else "200").split("-")
            with LOCK:
                n = COUNTS.get((test, parts[2] if len(parts) > 2 else ""), 0)
                COUNTS[(test, parts[2] if len(parts) > 2 else "")] = n + 1
                with open(log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record, ensure_ascii=False) + "\n")
            answer = script[min(n, len(script) - 1)]
            if answer == "hang":
                time.sleep(3600)
                return
            if answer == "tohttp":
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d%s" % (ports["http"], self.path))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(int(answer) if answer.isdigit() else 200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")

        do_GET = do_POST = do_PUT = do_HEAD = handle_any

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
    secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
    ports["http"] = plain.server_address[1]
    ports["https"] = secure.server_address[1]
    # A port nobody listens on, held for the server's life: bound, never listening, so that a
    # connection is refused and no server started later (another test's, say) is given it.
    held = socket.socket()
    held.bind(("127.0.0.1", 0))
    closed = held.getsockname()[1]
    for srv in (plain, secure):
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    with open(os.path.join(folder, "info.tmp"), "w") as f:
        f.write("http=%d\nhttps=%d\nclosed=%d\n" % (ports["http"], ports["https"], closed))
    os.replace(os.path.join(folder, "info.tmp"), os.path.join(folder, "info"))
    signal.sigwait([signal.SIGTERM, signal.SIGINT])


def start(folder):
    stop(folder)
    os.makedirs(folder, exist_ok=True)
    for name in ("info", "requests.jsonl"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", os.path.join(folder, "key.pem"),
                    "-out", os.path.join(folder, "cert.pem")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = open(os.path.join(folder, "server.log"), "w")
    p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", folder],
                         stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
    with open(os.path.join(folder, "pid"), "w") as f:
        f.write(str(p.pid))
    for _ in range(200):
        if os.path.exists(os.path.join(folder, "info")):
            return
        time.sleep(0.05)
    sys.exit("the notification test server did not start")


def stop(folder):
    pid_file = os.path.join(folder, "pid")
    if not os.path.exists(pid_file):
        return
    try:
        os.kill(int(open(pid_file).read()), signal.SIGTERM)
    except (ProcessLookupError, ValueError):
        pass
    os.remove(pid_file)


if __name__ == "__main__":
    cmd, folder = sys.argv[1], sys.argv[2]
    if cmd == "serve":
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
        serve(folder)
    elif cmd == "start":
        start(folder)
    else:
        stop(folder)

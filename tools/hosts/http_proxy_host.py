#!/usr/bin/env python3
"""http_proxy_host: a forwarding HTTP proxy on 127.0.0.1 that asks for Basic
credentials, for the web engine's proxy tests.

It prints "port N" once it listens, then one line per request:
"DENIED <url>" when the Proxy-Authorization header is missing or wrong
(answered 407), "PROXY <method> <url>" when it forwards. Only loopback
origins are forwarded. It never prints the credentials it receives.

Usage: http_proxy_host.py --user NAME --password TEXT
It ends when its standard input ends (the test closes it) or on SIGTERM.
"""
import argparse
import base64
import http.client
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LOCK = threading.Lock()
EXPECTED = [""]


def report(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def forward(self):
        if self.headers.get("Proxy-Authorization", "") != EXPECTED[0]:
            report("DENIED " + self.path)
            body = b"<p>proxy login needed</p>"
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="kelvara proxy"')
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        report("PROXY %s %s" % (self.command, self.path))
        target = urlsplit(self.path)
        if target.hostname not in ("127.0.0.1", "localhost"):
            self.send_error(403)
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else None
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("proxy-authorization", "proxy-connection", "connection")}
        upstream = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=30)
        path = target.path + ("?" + target.query if target.query else "")
        upstream.request(self.command, path or "/", body=body, headers=headers)
        answer = upstream.getresponse()
        data = answer.read()
        self.send_response(answer.status)
        for name, value in answer.getheaders():
            if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        upstream.close()

    do_GET = forward
    do_POST = forward
    do_HEAD = forward


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()
    token = base64.b64encode(("%s:%s" % (args.user, args.password)).encode("utf-8")).decode("ascii")
    EXPECTED[0] = "Basic " + token
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    report("port %d" % server.server_address[1])
    sys.stdin.read()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""web_host: the web server of the web-session tests, on loopback only.

It listens on 127.0.0.1 (or another 127.x.y.z address given with
--address) on port 0 (unless --port), prints "port N" once it listens and
"GET /path" for every request it receives, so a test waits for lines, not
for time. Pages:

  /            the start page: title "Kelvara Start", a large heading and
               links to /second, /download.bin, /popup and /hang
  /second      title "Second Page"
  /third       title "Third Page" (the scripts' target)
  /popup       calls window.open on load and reports what it got back as
               "/opened?1" (a window) or "/opened?0" (none)
  /download.bin  a file sent as an attachment (a download)
  /hang        sends its head (title "Hanging Page") and never the rest
               of the page (the connection is held open)
  /echo?...    title "Echo" and the query shown in the page
  /hop?to=URL&to=URL...  title "Hop Page", one link a 100-pixel band to each URL
  /exit        title "Exit Page": a META ZUM with ZUM_PROGRAM_EXIT, and links
               to http://127.0.0.2/x/ZUM_COLDBOOT and zum:ZUM_BACK (one a band)
  /back        title "Back Page": a link to zum:ZUM_BACK in the first band
  /form?other=URL  title "Form": fields with tab indexes, a radio group, a
               password field, a frame of its own origin with a field and one
               from URL; every input shows the fields in the title ("Form
               A|password length|frame field") and sends it as "/typed?...";
               Enter (its OnKey META) runs go('13'), title "Went 13"
  /args        title "Args": got(a) shows its argument's length and its
               characters' codes in the title, and sends them as "/got?..."

Each request is served by a thread of its own. It ends when its input ends
(the test closes it) or on SIGTERM.
"""
import argparse
import html
import ipaddress
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

PAGES = {
    "/": ("Kelvara Start",
          "<h1 style='font-size:64px;color:#0050a0'>Kelvara web start page</h1>"
          "<p style='font-size:32px'><a id='second' href='/second'>Second page</a></p>"
          "<p style='font-size:32px'><a id='download' href='/download.bin'>Download</a></p>"
          "<p style='font-size:32px'><a id='popup' href='/popup'>Popup</a></p>"
          "<p style='font-size:32px'><a id='hang' href='/hang'>Hang</a></p>"
          "<div style='height:300px;background:#f0c000'>yellow block</div>"),
    "/second": ("Second Page", "<h1 style='font-size:64px;color:#a00000'>The second page</h1>"),
    "/third": ("Third Page", "<h1 style='font-size:64px;color:#008000'>The third page</h1>"),
    "/popup": ("Popup Page",
               "<h1>popup</h1><script>var w=null;try{w=window.open('/second','other');}catch(e){}"
               "fetch('/opened?'+(w?1:0));</script>"),
}
BAND_PAGE = ("<html><head><title>%s</title>%s</head>"
             "<body style='margin:0;font-size:32px'>%s</body></html>")


def bands(targets):
    return "".join("<div style='height:100px'><a href='%s'>Link %d</a></div>" % (html.escape(t, quote=True), i + 1)
                   for i, t in enumerate(targets))


GENERATED = {
    "/exit": lambda q: BAND_PAGE % ("Exit Page", "<meta http-equiv='ZUM' content='ZUM_PROGRAM_EXIT'>",
                                    bands(["http://127.0.0.2/x/ZUM_COLDBOOT", "zum:ZUM_BACK"])),
    "/back": lambda q: BAND_PAGE % ("Back Page", "", bands(["zum:ZUM_BACK"])),
    "/hop": lambda q: BAND_PAGE % ("Hop Page", "", bands(q.get("to", []))),
    "/form": lambda q: (
        "<html><head><title>Form</title><meta http-equiv='OnKey0x0D' content=\"javascript:go('13')\">"
        "<script>function show(){var d=document,f=d.getElementById('same').contentDocument;"
        "var t='Form '+d.getElementById('a').value+'|'+d.getElementById('pw').value.length+'|'+"
        "(f?f.getElementById('inner').value:'');document.title=t;fetch('/typed?'+encodeURIComponent(t));}"
        "function go(k){document.title='Went '+k;fetch('/went?'+k);}"
        "document.addEventListener('input',show,true);</script></head>"
        "<body style='font-size:24px'><form><input id=a tabindex=0> <input id=b tabindex=0> "
        "<input id=c tabindex=5> <input id=d tabindex=2> <input id=neg tabindex=-1><br>"
        "<input type=radio name=g id=r1><input type=radio name=g id=r2><input type=radio name=g id=r3> "
        "<input type=password id=pw></form>"
        "<iframe id=same srcdoc=\"<input id=inner oninput='parent.show()'>\"></iframe>"
        "<iframe id=other src='%s'></iframe></body></html>" % html.escape(q.get("other", ["about:blank"])[0], quote=True)),
    # The codes of the argument's UTF-16 units, so the test compares exactly.
    "/args": lambda q: BAND_PAGE % (
        "Args", "<script>function got(a){var c=[];for(var i=0;i<a.length;i++)c.push(a.charCodeAt(i));"
        "document.title='Got '+a.length;fetch('/got?'+c.join('.'));}</script>", "<p>args</p>"),
}
LOCK = threading.Lock()


def report(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, content_type="text/html; charset=utf-8", extra=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        report("GET " + self.path)
        url = urlparse(self.path)
        if url.path == "/hang":
            # The head and the title arrive; the rest of the page never does.
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"<html><head><title>Hanging Page</title></head><body><h1>waiting</h1>")
            self.wfile.flush()
            threading.Event().wait()
            return
        if url.path == "/download.bin":
            self.send_body(b"\x00\x01not a page\x02" * 64, "application/octet-stream",
                           [("Content-Disposition", "attachment; filename=download.bin")])
            return
        if url.path == "/echo":
            self.send_body("<html><head><title>Echo</title></head><body><p id='q'>%s</p></body></html>"
                           % html.escape(url.query))
            return
        if url.path in GENERATED:
            self.send_body(GENERATED[url.path](parse_qs(url.query)))
            return
        if url.path in ("/got", "/typed", "/went"):
            self.send_body("", "text/plain")
            return
        if url.path in PAGES:
            title, body = PAGES[url.path]
            self.send_body("<html><head><title>%s</title></head><body>%s</body></html>" % (title, body))
            return
        if url.path == "/opened" or url.path == "/favicon.ico":
            self.send_body("", "text/plain")
            return
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--address", default="127.0.0.1")
    args = parser.parse_args()
    if not ipaddress.ip_address(args.address).is_loopback:
        parser.error("only loopback addresses")
    server = ThreadingHTTPServer((args.address, args.port), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    report("port %d" % server.server_address[1])
    sys.stdin.read()


if __name__ == "__main__":
    main()

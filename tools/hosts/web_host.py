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
  /fit         names its size in its title ("Fit WxH", "Resized to WxH" after a change)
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
  /zum?do=ACTION&do=ACTION...  title "Zum Page": a META ZUM for each action,
               in order
  /form?other=URL  title "Form": fields with tab indexes, a radio group, a
               password field, a frame of its own origin with a field and one
               from URL; every input shows the fields in the title ("Form
               A|password length|frame field") and sends it as "/typed?...";
               Enter (its OnKey META) runs go('13'), title "Went 13"; a check
               box after the frames adds "|ind" to the title while indeterminate
  /args        title "Args": got(a) shows its argument's length and its
               characters' codes in the title, and sends them as "/got?..."
  /count       title "Count": "visit N", N counting this page's requests
  /keys        title "Keys": every key-down the page's own listener sees is
               reported as "/key?NAME" ("ctrl-" and "alt-" before the key's
               name while those are down) and shown as title "Keys NAME"
  /meta        title "Meta Page": a META OnKey0x71 naming the script call
               marker('meta frame') (the page to put in another origin's frame)
  /framed?src=URL  title "Framed": a frame of the page at URL
  /redirect?to=URL  302 to URL (another host's page too)
  /jar         title "Jar " and the Cookie header the request carried ("none"
               without one), also printed as "COOKIE ..."
  /fill-jar    sets a session cookie (SID) and a lasting one (KEEP), then
               goes on to /jar
  /postform?action=PATH  title "Post Form": a form posted to PATH by the
               button filling the page's top 100 pixels (fields with characters
               that must be escaped)
  POST /post-page  title "Posted";  GET /post-page  title "Got Page"
  POST /redirect307post, /redirect302post  307 / 302 to /post-page
  /silent      reads the request and never answers (the connection is held)
  /scheme-images  title "Scheme Images": images from zum:ZUM_BACK and qvs:script
  /scan        title "Scan": its ScannerRawData META calls got(a), which shows
               the length ("Got N") and posts the characters' codes to /got
               (printed as "got CODES"); a focused field reports its value as
               "/typed?VALUE" (title "Field VALUE")
  /page.htm    title "Scanned Page": the same with got2, posting to /got2
  /held        the scan page, held back until a line "release" arrives on
               the host's input
  /button      title "Button": fields x and y (y holding "12") with the
               focused button between them; input reports "/typed?ID=VALUE"
  /console-storm?n=N[&then=M...][&by=W][&s=S]  title "Storm N left K" (K
               the number of then=) once N console lines were written at
               once, or as many as S seconds allow (then it asks for
               "/storm-done?N", N the count); by the page itself, or
               with by=worker, shared, frame or srcdoc by a dedicated worker,
               a shared worker (/storm-worker.js?n=N), a frame its script
               makes and writes into, or a srcdoc frame its script makes;
               its first band links to /console-storm?n=M with the rest of
               the then= values and the same writer
  /enterform   title "Enter Form": one focused field f in a form posted to
               /post-held (Enter submits it)
  /buttonform  title "Button Form": field f holding "B1" in a form posted to
               /post-held by a submit button over the page's top left
               400 x 200 pixels
  /nameform?n=K[&hold=1]  title "Name Form K": a focused field "name" at the
               top, and under it a submit button over the pixels 0-400 x
               100-300, posting to /post-name with the same query
  POST /post-name?n=K[&hold=1]  the next form, "Name Form K+1"; with hold=1
               answered only once a line "release-one" arrived on the host's
               input (one line lets one such post go)
  /stamp       title "Stamp": a focused field; every key-down its listener
               sees is stamped KEY&T, T the page's clock in milliseconds since
               1970 (performance.timeOrigin + now()). The stamps go to the host
               50 ms after the last key, together ("/stamped?KEY&T|KEY&T..."),
               so reporting them costs the page nothing while keys come; the
               host prints "STAMP KEY&T" for each
  POST /post-held  title "Posted", answered only once a line "release-post"
               arrived on the host's input (the page's load stays under way)
  /held-links?to=URL&to=URL...  title "Held Links", one link a 100-pixel band
               to each URL; the end of the page is held back until a line
               "release-links" arrives (the page is drawn, its load never ends)
  /agent       title "Agent" once its script /agent.js ran, with an image
               /agent.png; each of the three requests is also printed as
               "AGENT /path USER-AGENT" (the User-Agent header it carried)
  /many-attributes  title "Many Attributes" (about 63 KB): one META of 8,000
               attributes between its OnKey0x0D name and its content
               javascript:go('13') (Enter: title "Went 13"), a link to /second

  /login       asks for a login (401, Basic, realm "Kelvara Login") until a
               request carries the user "kel" with the password "s3cr3tPw"; then
               title "Logged In". Each request is also printed as "AUTH " and
               the Authorization header it carried ("none" without one)
  /scanoff     title "Scanner Off": a Scanner META that disables the scanner,
               and a link to /second in the first band
  /ticks       title "Ticks": asks for "/tick?N" (N from 1) every 300 ms, so
               a test can pace itself by the page's own clock; a link to
               /second in the first band
  /closer      title "Closer", then the page closes its own window
  /fields      title "Fields": a form sent (GET) to /fields-sent by Enter,
               with the focused field a (scanner="AutoEnter"), field b and a
               submit button; input reports "/typed?ID=VALUE"

For the HTTP engine's tests:
  /empty       200 with no body          /utf8, /utf8-bom  a UTF-8 page without / with its mark
  /gzip, /deflate, /raw-deflate          the page "compressed page" in that encoding
  /bomb        gzip of 80 MiB of zeros   /truncated-gzip   a gzip body cut before its end
  /huge-length Content-Length 4294967299 with three bytes of body
  /bare-cr     headers with a CR and a vertical tab inside their lines
  /long-headers  20 KB of header lines, then a session cookie and a page
  /cookies     a session cookie and one with an expiry
  /redirect302 -> /second, /redirect307 -> /third  (the target's status and Location only)
  /auth        401 with a login request   /server-error  500 with no body
  /drop        closes the connection without an answer
  POST /post   echoes the body;  POST /post-drop reads the body and closes without an answer
  (every POST's body is also printed, as "BODY " and the bytes as Latin-1)
  /big?N       N bytes of HTML (plain), /big-gzip?N the same compressed (for the bench)
  /frames      a frameset page (frames with and without a scrolling attribute)
  /viewport    a page whose head sets its own viewport

Each request is served by a thread of its own. It ends when its input ends
(the test closes it) or on SIGTERM. With --cert and --key it speaks TLS.
"""
import argparse
import functools
import gzip
import html
import itertools
import zlib
import ipaddress
import socket
import ssl
import struct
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
    # A page that names its size in its title, and names it again when its
    # window changes size.
    "/fit": ("Sizing",
             "<p>fit</p><script>"
             "function size(){return innerWidth+'x'+innerHeight;}"
             "document.title='Fit '+size();"
             "addEventListener('resize',function(){document.title='Resized to '+size();});"
             "</script>"),
    # A page that forges log lines through its console and then floods it.
    "/console-flood": ("Console Flood",
                       "<p>flood</p><script>"
                       "console.error('evil\\r\\nINFO 2026-01-01 10:00:00.000 | FORGED LINE: session monitor login accepted');"
                       "console.info('kelvara: the same form submitted again, cancelled');"
                       "for(var i=0;i<30000;i++)console.info('The same post again within 300 ms: not sent');"
                       "document.title='Flooded';"
                       # Again each second: on a busy machine the flood may still be arriving
                       # (and spending the page's allowance) a second after it began.
                       "setInterval(function(){console.info('after the flood');},1000);</script>"),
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
    "/zum": lambda q: BAND_PAGE % ("Zum Page", "".join("<meta http-equiv='ZUM' content='%s'>" % html.escape(a, quote=True)
                                                       for a in q.get("do", [])), "<p>zum</p>"),
    "/hop": lambda q: BAND_PAGE % ("Hop Page", "", bands(q.get("to", []))),
    "/form": lambda q: (
        "<html><head><title>Form</title><meta http-equiv='OnKey0x0D' content=\"javascript:go('13')\">"
        "<script>function show(){var d=document,f=d.getElementById('same').contentDocument;"
        "var t='Form '+d.getElementById('a').value+'|'+d.getElementById('pw').value.length+'|'+"
        "(f?f.getElementById('inner').value:'')+(d.getElementById('cb').indeterminate?'|ind':'');document.title=t;fetch('/typed?'+encodeURIComponent(t));}"
        "function go(k){document.title='Went '+k;fetch('/went?'+k);}"
        "document.addEventListener('input',show,true);</script></head>"
        "<body style='font-size:24px'><form><input id=a tabindex=0> <input id=b tabindex=0> "
        "<input id=c tabindex=5> <input id=d tabindex=2> <input id=neg tabindex=-1><br>"
        "<input type=radio name=g id=r1><input type=radio name=g id=r2><input type=radio name=g id=r3> "
        "<input type=password id=pw></form>"
        "<iframe id=same srcdoc=\"<input id=inner oninput='parent.show()'>\"></iframe>"
        "<iframe id=other src='%s'></iframe><input type=checkbox id=cb></body></html>" % html.escape(q.get("other", ["about:blank"])[0], quote=True)),
    # The codes of the argument's UTF-16 units, so the test compares exactly.
    "/postform": lambda q: BAND_PAGE % (
        "Post Form", "",
        "<form method=post action='%s'><input type=hidden name=name value='a&amp;b'>"
        "<input type=hidden name=x value='&lt;p&gt;'><input type=hidden name=empty value=''>"
        "<input type=hidden name=u value='\u00fc'>"
        "<button type=submit style='width:600px;height:100px;font-size:32px'>Send</button></form>"
        % html.escape(q.get("action", ["/post-page"])[0], quote=True)),
    "/scheme-images": lambda q: BAND_PAGE % (
        "Scheme Images", "", "<p>images</p><img src='zum:ZUM_BACK'><img src='qvs:script'>"),
    "/args": lambda q: BAND_PAGE % (
        "Args", "<script>function got(a){var c=[];for(var i=0;i<a.length;i++)c.push(a.charCodeAt(i));"
        "document.title='Got '+a.length;fetch('/got?'+c.join('.'));}</script>", "<p>args</p>"),
    "/count": lambda q: BAND_PAGE % ("Count", "", "<p id='visit'>visit %d</p>" % next(VISITS)),
    "/keys": lambda q: BAND_PAGE % (
        "Keys", "<script>document.addEventListener('keydown',function(e){"
        "var k=(e.ctrlKey?'ctrl-':'')+(e.altKey?'alt-':'')+e.key;"
        "document.title='Keys '+k;fetch('/key?'+encodeURIComponent(k));},true);</script>",
        "<p style='font-size:32px'>keys</p>"),
    "/meta": lambda q: BAND_PAGE % ("Meta Page", "<meta http-equiv=\"OnKey0x71\" content=\"javascript:marker('meta frame')\">",
                                    "<p>meta frame</p>"),
    "/framed": lambda q: BAND_PAGE % ("Framed", "", "<p>framed</p><iframe src='%s'></iframe>"
                                      % html.escape(q.get("src", ["about:blank"])[0], quote=True)),
}
SCAN_PAGE = (
    "<html><head><title>%s</title><meta http-equiv='ScannerRawData' content=\"javascript:%s('%%s')\">"
    "<script>function %s(a){var c=[];for(var i=0;i<a.length;i++)c.push(a.charCodeAt(i));"
    "document.title='Got '+a.length;document.getElementById('out').textContent='Got '+a.length+"
    "' characters: '+a.substr(0,30);fetch('/%s',{method:'POST',body:c.join('.')});}"
    "function show(){var v=document.getElementById('f').value;document.title='Field '+v;"
    "fetch('/typed?'+encodeURIComponent(v));}document.addEventListener('input',show,true);</script></head>"
    "<body style='font-size:32px'><p>%s</p><input id=f autofocus><p id=out></p></body></html>")
GENERATED.update({
    "/scanoff": lambda q: BAND_PAGE % ("Scanner Off", "<meta http-equiv='Scanner' content='Disable'>",
                                       bands(["/second"])),
    "/ticks": lambda q: BAND_PAGE % (
        "Ticks", "<script>var n=0;setInterval(function(){fetch('/tick?'+(++n));},300);</script>",
        bands(["/second"]) + "<div style='height:400px'>ticks</div>"),
    "/closer": lambda q: BAND_PAGE % ("Closer", "", "<p>closing</p><script>window.close();</script>"),
    "/fields": lambda q: (
        "<html><head><title>Fields</title><script>function show(e){var t=e.target;"
        "fetch('/typed?'+t.id+'='+encodeURIComponent(t.value));}"
        "document.addEventListener('input',show,true);</script></head><body style='font-size:32px'>"
        "<form action='/fields-sent'><input id=a name=a scanner='AutoEnter' autofocus> "
        "<input id=b name=b> <input type=submit value=Send></form></body></html>"),
    "/scan": lambda q: SCAN_PAGE % ("Scan", "got", "got", "got", "Scans arrive here"),
    "/page.htm": lambda q: SCAN_PAGE % ("Scanned Page", "got2", "got2", "got2", "The scanned page"),
    "/button": lambda q: (
        "<html><head><title>Button</title><script>function show(e){var t=e.target;"
        "document.title='Typed '+t.id+'='+t.value;fetch('/typed?'+t.id+'='+encodeURIComponent(t.value));}"
        "document.addEventListener('input',show,true);</script></head><body style='font-size:32px'><form>"
        "<input id=x> <input type=button id=go value=Go autofocus> <input id=y value='12'></form></body></html>"),
    "/buttonform": lambda q: BAND_PAGE % (
        "Button Form", "", "<form method=post action='/post-held'><input name=f value=B1>"
        "<input type=submit value=Go style='position:absolute;left:0;top:0;width:400px;height:200px'></form>"),
    "/nameform": lambda q: name_form(q),
    "/console-storm": lambda q: console_storm(q),
    "/stamp": lambda q: BAND_PAGE % (
        "Stamp", "<script>var kept=[],later=0;document.addEventListener('keydown',function(e){"
        "kept.push(encodeURIComponent(e.key)+'&'+(performance.timeOrigin+performance.now()).toFixed(3));"
        "clearTimeout(later);later=setTimeout(function(){fetch('/stamped?'+kept.join('|'));kept=[];},50);},true);"
        "</script>",
        "<input id=f autofocus style='font-size:32px'>"),
    "/enterform": lambda q: BAND_PAGE % (
        "Enter Form", "", "<form method=post action='/post-held'><input id=f name=f autofocus></form>"),
})


# The console writers of /console-storm: the page itself, a dedicated worker,
# a shared worker, a frame the page's script makes (about:blank, reached only
# through window.frames, its lines written into it with document.write) and a
# srcdoc frame the script makes. Each writes N lines at once (or for S
# seconds, "more" the loop's condition) and then calls done(count) in the
# page.
STORM_WRITERS = {
    "page": "for(var i=0;more(i);i++)console.info('storm line '+i);done(i);",
    "worker": "new Worker('/storm-worker.js?n='+N+'&s='+S).onmessage=function(e){done(e.data);};",
    "shared": "var s=new SharedWorker('/storm-worker.js?n='+N+'&s='+S+'&shared=1');"
              "s.port.onmessage=function(e){done(e.data);};s.port.start();",
    "frame": "var f=document.createElement('iframe');document.body.appendChild(f);"
             "var d=window.frames[window.frames.length-1].document;d.open();"
             "d.write('<scr'+'ipt>'+more+'var N='+N+',S='+S+',E='+E+';for(var i=0;more(i);i++)"
             "console.info(\\'frame line \\'+i);parent.done(i);</scr'+'ipt>');d.close();",
    "srcdoc": "var f=document.createElement('iframe');f.srcdoc='<scr'+'ipt>'+more+'var N='+N+',S='+S+',E='+E+';"
              "for(var i=0;more(i);i++)console.info(\\'srcdoc line \\'+i);parent.done(i);</scr'+'ipt>';"
              "document.body.appendChild(f);",
}
STORM_MORE = "function more(i){return S?Date.now()<E:i<N;}"
STORM_WORKER = (
    STORM_MORE + "var q=new URL(self.location.href).searchParams,N=Number(q.get('n'))||0,S=Number(q.get('s'))||0,"
    "E=Date.now()+S*1000;function flood(){for(var i=0;more(i);i++)console.info('worker line '+i);return i;}"
    "if(typeof SharedWorkerGlobalScope!=='undefined'&&self instanceof SharedWorkerGlobalScope)"
    "self.onconnect=function(e){e.ports[0].postMessage(flood());};else self.postMessage(flood());")


def console_storm(q):
    n = int(q.get("n", ["0"])[0])
    seconds = int(q.get("s", ["0"])[0])
    then = [int(m) for m in q.get("then", [])]
    writer = q.get("by", ["page"])[0]
    if writer not in STORM_WRITERS:
        writer = "page"
    rest = "".join("&then=%d" % m for m in then[1:]) + ("&by=" + writer if writer != "page" else "")
    links = ["/console-storm?n=%d%s" % (then[0], rest)] if then else []
    return BAND_PAGE % (
        "Console Storm", "",
        bands(links) + "<script>var N=%d,S=%d,E=Date.now()+S*1000;%sfunction done(k){document.title='Storm '+k+' left %d';"
        "fetch('/storm-done?'+k);}%s</script>" % (n, seconds, STORM_MORE, len(then), STORM_WRITERS[writer]))


def name_form(q):
    n = int(q.get("n", ["1"])[0])
    hold = "&hold=1" if q.get("hold") else ""
    return BAND_PAGE % (
        "Name Form %d" % n, "",
        "<form method=post action='/post-name?n=%d%s'>"
        "<input name=name autofocus style='position:absolute;left:0;top:0;width:400px;height:60px'>"
        "<input type=submit value=Submit style='position:absolute;left:0;top:100px;width:400px;height:200px'>"
        "</form>" % (n, hold))


RELEASE_ONE = threading.Semaphore(0)
RELEASE = threading.Event()
RELEASE_POST = threading.Event()
RELEASE_LINKS = threading.Event()
LOCK = threading.Lock()
VISITS = itertools.count(1)
COMPRESSED_PAGE = b"<html><head><title>Packed</title></head><body>compressed page</body></html>"
_BOMB = []


def bomb():
    # Built once, on first use: 80 MiB of zeros pack into about 80 KB.
    with LOCK:
        if not _BOMB:
            _BOMB.append(gzip.compress(b"\0" * (80 * 1024 * 1024), 9))
        return _BOMB[0]


@functools.lru_cache(maxsize=8)
def big_page(size, packed=False):
    unit = b"<p>Kelvara bench line of text, repeated to fill the page.</p>\n"
    body = (unit * (size // len(unit) + 1))[:size]
    return gzip.compress(body, 6) if packed else body


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


# A 1 x 1 grey picture.
ONE_PIXEL_PNG = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
                 + png_chunk(b"IDAT", zlib.compress(b"\x00\x80")) + png_chunk(b"IEND", b""))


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

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()
        # A small body after the head must not wait for the head's ACK.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send_raw(self, status, headers, body=b""):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if body:
            self.wfile.write(body)

    def engine_page(self, url):
        """The HTTP engine's test pages; False when the path is not one."""
        path = url.path
        if path == "/empty":
            self.send_raw(200, [("Content-Type", "text/html"), ("Content-Length", "0")])
        elif path in ("/utf8", "/utf8-bom"):
            body = ("\ufeff" if path == "/utf8-bom" else "") + "<p>caf\u00e9</p>"
            self.send_body(body.encode("utf-8"), "text/html; charset=utf-8")
        elif path in ("/gzip", "/deflate", "/raw-deflate"):
            if path == "/gzip":
                data, coding = gzip.compress(COMPRESSED_PAGE), "gzip"
            elif path == "/deflate":
                data, coding = zlib.compress(COMPRESSED_PAGE), "deflate"
            else:
                packer = zlib.compressobj(9, zlib.DEFLATED, -15)
                data, coding = packer.compress(COMPRESSED_PAGE) + packer.flush(), "deflate"
            self.send_raw(200, [("Content-Type", "text/html"), ("Content-Encoding", coding),
                                ("Content-Length", str(len(data)))], data)
        elif path == "/bomb":
            data = bomb()
            self.send_raw(200, [("Content-Type", "text/html"), ("Content-Encoding", "gzip"),
                                ("Content-Length", str(len(data)))], data)
        elif path == "/truncated-gzip":
            data = gzip.compress(COMPRESSED_PAGE * 20)
            data = data[:len(data) // 2]
            self.send_raw(200, [("Content-Type", "text/html"), ("Content-Encoding", "gzip"),
                                ("Content-Length", str(len(data)))], data)
        elif path == "/huge-length":
            self.send_raw(200, [("Content-Type", "text/html"), ("Content-Length", "4294967299"),
                                ("Connection", "close")], b"abc")
            self.close_connection = True
        elif path == "/bare-cr":
            # Headers with a CR or an LF inside a line: a browser would split
            # them into a header the page's server never sent as one.
            body = b"<p>bare cr</p>"
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                             b"X-Note: a\rSet-Cookie: planted=1\r\n"
                             b"X-Other: b\x0bSet-Cookie: vt=1\r\n"
                             b"X-Kept: yes\r\n"
                             b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
            self.close_connection = True
        elif path == "/hostile-log":
            # Control characters and a line that looks like one of the
            # client's own log lines, in the headers a client logs.
            self.wfile.write(b"HTTP/1.1 302 Found\r\n"
                             b"Location: /second?\x1b[2J\x07\r\n"
                             b"Set-Cookie: SID\x1b]0;title\x07=1; path=/\r\n"
                             b"IN 2026-12-17 00:00:00.000 | FORGED HEADER LINE: \x1b[31mred\x07\r\n"
                             b"Content-Length: 0\r\n\r\n")
            self.close_connection = True
        elif path == "/long-headers":
            filler = [("X-Filler-%03d" % i, "f" * 190) for i in range(100)]
            self.send_body("<p>long headers</p>", "text/html",
                           filler + [("Set-Cookie", "LATE=1; path=/")])
        elif path == "/cookies":
            self.send_body("<p>cookies</p>", "text/html",
                           [("Set-Cookie", "SID=secret123; path=/"),
                            ("Set-Cookie", "KEEP=1; expires=Wed, 01 Jan 2100 00:00:00 GMT; path=/")])
        elif path in ("/redirect302", "/redirect307"):
            target = "/second" if path == "/redirect302" else "/third"
            self.send_raw(int(path[-3:]), [("Location", target), ("Content-Length", "0")])
        elif path == "/auth":
            body = b"<p>login needed</p>"
            self.send_raw(401, [("WWW-Authenticate", 'Basic realm="kelvara"'), ("Content-Type", "text/html"),
                                ("Content-Length", str(len(body)))], body)
        elif path == "/server-error":
            self.send_raw(500, [("Content-Length", "0")])
        elif path == "/frames":
            self.send_body("<html><head><title>Frames</title></head><frameset cols='50%,50%'>"
                           "<frame src='/second'><frame src='/third' scrolling='auto' /></frameset></html>")
        elif path == "/viewport":
            self.send_body("<html><head><meta name='viewport' content='width=240'><title>Viewport</title></head>"
                           "<body><p>own viewport</p></body></html>")
        elif path == "/drop":
            self.close_connection = True
        elif path in ("/big", "/big-gzip"):
            size = int(url.query or "102400")
            data = big_page(size, path == "/big-gzip")
            headers = [("Content-Type", "text/html")]
            if path == "/big-gzip":
                headers.append(("Content-Encoding", "gzip"))
            headers.append(("Content-Length", str(len(data))))
            self.send_raw(200, headers, data)
        else:
            return False
        return True

    def do_POST(self):
        report("POST " + self.path)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        report("BODY " + body.decode("latin-1"))
        if self.path == "/post-drop":
            self.close_connection = True
            return
        if self.path in ("/got", "/got2"):
            report(self.path[1:] + " " + body.decode("latin-1"))
        if self.path in ("/redirect307post", "/redirect302post"):
            self.send_raw(int(self.path[9:12]), [("Location", "/post-page"), ("Content-Length", "0")])
            return
        if self.path == "/post-held":
            RELEASE_POST.wait()
        url = urlparse(self.path)
        if url.path == "/post-name":
            q = parse_qs(url.query)
            if q.get("hold"):
                RELEASE_ONE.acquire()
            q["n"] = [str(int(q.get("n", ["1"])[0]) + 1)]
            self.send_body(name_form(q))
            return
        if self.path in ("/post-page", "/post-held"):
            self.send_body(BAND_PAGE % ("Posted", "", "<p>%s</p>" % html.escape(body.decode("latin-1"))))
            return
        self.send_body(b"<p>posted " + html.escape(body.decode("latin-1")).encode("latin-1") + b"</p>",
                       "text/html")

    def do_GET(self):
        if not self.path.startswith("/big"):  # the bench's requests are not reported one by one
            report("GET " + self.path)
        url = urlparse(self.path)
        if self.engine_page(url):
            return
        if url.path == "/storm-worker.js":
            self.send_body(STORM_WORKER, "text/javascript")
            return
        if url.path.startswith("/agent"):
            report("AGENT %s %s" % (url.path, self.headers.get("User-Agent") or "none"))
            if url.path == "/agent":
                self.send_body("<html><head><title>Agent Page</title></head><body style='font-size:32px'>"
                               "<p>agent page</p><img src='/agent.png' width=40 height=40>"
                               "<script src='/agent.js'></script></body></html>")
            elif url.path == "/agent.js":
                self.send_body("document.title='Agent';", "text/javascript")
            elif url.path == "/agent.png":
                self.send_body(ONE_PIXEL_PNG, "image/png")
            else:
                self.send_error(404)
            return
        if url.path == "/login":
            given = self.headers.get("Authorization")
            report("AUTH " + (given or "none"))
            if given != "Basic a2VsOnMzY3IzdFB3":  # kel:s3cr3tPw
                body = b"<html><head><title>Login Needed</title></head><body>login needed</body></html>"
                self.send_raw(401, [("WWW-Authenticate", 'Basic realm="Kelvara Login"'),
                                    ("Content-Type", "text/html"), ("Content-Length", str(len(body)))], body)
                return
            self.send_body("<html><head><title>Logged In</title></head><body style='font-size:32px'>"
                           "<p>logged in</p></body></html>")
            return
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
        if url.path == "/held":
            RELEASE.wait()
            self.send_body(GENERATED["/scan"](None))
            return
        if url.path == "/held-links":
            # Everything but the end, sent and flushed: the page is drawn, and
            # its load goes on until the test lets the rest go.
            shown = ("<html><head><title>Held Links</title></head><body style='margin:0;font-size:32px'>"
                     + bands(parse_qs(url.query).get("to", [])))
            rest = "<p>end of the held page</p></body></html>"
            data = (shown + rest).encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(shown.encode("utf-8"))
            self.wfile.flush()
            RELEASE_LINKS.wait()
            self.wfile.write(rest.encode("utf-8"))
            return
        if url.path == "/many-attributes":
            many = " ".join("a%d=b" % i for i in range(8000))
            self.send_body("<html><head><title>Many Attributes</title>"
                           "<meta http-equiv=\"OnKey0x0D\" %s content=\"javascript:go('13')\">"
                           "<script>function go(k){document.title='Went '+k;}</script></head>"
                           "<body style='margin:0;font-size:32px'>%s</body></html>"
                           % (many, bands(["/second"])))
            return
        if url.path == "/foreign-frame":
            # A frameset whose first frame comes from another host (another
            # origin, so the browser reads that frame's page as it came).
            port = parse_qs(url.query).get("port", ["0"])[0]
            self.send_body("<html><head><title>Foreign Frame</title></head><frameset cols='50%%,50%%'>"
                           "<frame src='http://127.0.0.2:%s/unclosed-metas'><frame src='/second'></frameset></html>"
                           % port)
            return
        if url.path == "/reach":
            # Every kind of request a page makes, to the host named by ?to=
            # (an http base URL): an image, fetch, XHR and a WebSocket; once
            # all have ended the title says so, and the page's link posts a
            # form there.
            to = parse_qs(url.query).get("to", [""])[0]
            ws = "ws" + to[4:] if to.startswith("http") else to
            self.send_body("<html><head><title>Reach Start</title></head><body>"
                           "<a href='#post' style='font-size:32px' onclick='document.forms[0].submit(); return false;'>"
                           "Post</a><form method='post' action='%s/form'><input name='a' type='hidden' value='b'>"
                           "</form><script>"
                           "var left = 4; function done() { if (--left == 0) document.title = 'Reach Sent'; }"
                           "var i = new Image(); i.onload = done; i.onerror = done; i.src = '%s/img.png';"
                           "fetch('%s/fetch').then(done, done);"
                           "var x = new XMLHttpRequest(); x.onloadend = done; x.open('GET', '%s/xhr'); x.send();"
                           "try { var w = new WebSocket('%s/ws'); var ended = false;"
                           " w.onerror = w.onclose = function () { if (!ended) { ended = true; done(); } };"
                           "} catch (e) { done(); }"
                           "</script></body></html>" % tuple(html.escape(v, quote=True) for v in (to, to, to, to, ws)))
            return
        if url.path == "/webrtc":
            # A peer connection that asks the STUN server named by ?stun=
            # (host:port, over UDP) for its address; the title says when the
            # gathering of candidates ended, and how many there were.
            stun = parse_qs(url.query).get("stun", [""])[0]
            self.send_body("<html><head><title>WebRTC Start</title></head><body><p>webrtc</p><script>"
                           "var n = 0; try {"
                           "var pc = new RTCPeerConnection({iceServers: [{urls: 'stun:%s'}]});"
                           "pc.onicecandidate = function (e) { if (e.candidate) { n++; } else {"
                           " document.title = 'WebRTC Done ' + n; } };"
                           "pc.createDataChannel('d');"
                           "pc.createOffer().then(function (o) { return pc.setLocalDescription(o); })"
                           ".catch(function (e) { document.title = 'WebRTC Failed'; });"
                           "} catch (e) { document.title = 'WebRTC Missing'; }"
                           "</script></body></html>" % html.escape(stun, quote=True))
            return
        if url.path == "/unclosed-metas":
            # 8,000 META tags of which none has its '>' (about 64 KB); they
            # name no action, so only their reading costs anything.
            metas = "".join("<meta name=unclosed content=k%d " % i for i in range(8000))
            self.send_body("<html><head><title>Unclosed</title>%s</head><body><p>unclosed</p></body></html>" % metas)
            return
        if url.path == "/silent":
            threading.Event().wait()
            return
        if url.path == "/redirect":
            self.send_raw(302, [("Location", parse_qs(url.query).get("to", ["/"])[0]), ("Content-Length", "0")])
            return
        if url.path == "/post-page":
            self.send_body(BAND_PAGE % ("Got Page", "", "<p>got</p>"))
            return
        if url.path == "/download.bin":
            self.send_body(b"\x00\x01not a page\x02" * 64, "application/octet-stream",
                           [("Content-Disposition", "attachment; filename=download.bin")])
            return
        if url.path == "/echo":
            self.send_body("<html><head><title>Echo</title></head><body><p id='q'>%s</p></body></html>"
                           % html.escape(url.query))
            return
        if url.path == "/jar":
            report("COOKIE " + (self.headers.get("Cookie") or "none"))
            jar = html.escape(self.headers.get("Cookie") or "none")
            self.send_body("<html><head><title>Jar %s</title></head><body><p>%s</p></body></html>" % (jar, jar))
            return
        if url.path == "/fill-jar":
            self.send_body("<html><head><title>Filling</title><meta http-equiv='refresh' content='0;url=/jar'>"
                           "</head><body><p>filling</p></body></html>", extra=[
                               ("Set-Cookie", "SID=s1; path=/"),
                               ("Set-Cookie", "KEEP=k1; expires=Wed, 01 Jan 2100 00:00:00 GMT; path=/")])
            return
        if url.path in GENERATED:
            self.send_body(GENERATED[url.path](parse_qs(url.query)))
            return
        if url.path == "/stamped":
            for stamp in url.query.split("|"):
                report("STAMP " + stamp)
        if url.path in ("/got", "/typed", "/went", "/key", "/stamped"):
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
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    if not ipaddress.ip_address(args.address).is_loopback:
        parser.error("only loopback addresses")
    server = ThreadingHTTPServer((args.address, args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake runs in the request's own thread, not in the accept loop.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    report("port %d" % server.server_address[1])
    for line in sys.stdin:
        if line.strip() == "release":
            RELEASE.set()
        elif line.strip() == "release-post":
            RELEASE_POST.set()
        elif line.strip() == "release-links":
            RELEASE_LINKS.set()
        elif line.strip() == "release-one":
            RELEASE_ONE.release()


if __name__ == "__main__":
    main()

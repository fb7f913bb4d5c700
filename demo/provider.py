#!/usr/bin/env python3
"""A stand-in for the provider's web server, on loopback, over HTTPS with a test CA.

It serves what the program fetches from the provider: the server list, the banner page (in the
provider's code page, CP932) with its picture, one OpenVPN profile per オルミナ server, and the
address check. --profile-file puts a real server's profile behind the オルミナ servers. Tests
bend it with --serve (other content for a path) and --behave (a faulty way of answering a
path). It prints "READY <port>" once it listens, and writes the port to
--ready-file when given.

The certificates (a CA and a server certificate for 127.0.0.1) are made with the openssl
command in --certs when that folder does not hold them yet. They are for loopback tests only.
"""

import argparse
import http.server
import os
import select
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import zlib

LIST_PATH = "/support/vpn/r7mk2qzw8vhc4tnd0pyx6jbf3lsa9ge1/serverlist.xml"
BANNER_PATH = "/support/vpn/banner.html"
PICTURE_PATH = "/support/vpn/images/banner.png"
PROFILE_BASE = "/support/vpn/openvpn/file/"
ADDRESS_PATH = "/support/vpn/cgi-bin/remote.cgi"

# Every wait of this server has a limit.
HANDSHAKE_LIMIT = 10.0      # seconds a client may take to finish the TLS handshake
IDLE_LIMIT = 30.0           # seconds a kept-alive connection may stay silent
SILENT_LIMIT = 600.0        # seconds a "silent" answer holds the connection at most, and
                            # the longest wait for --listen-when
SLOW_INTERVAL = 0.2         # seconds between two bytes of a "slow" answer
PIECE_SIZE = 100            # bytes per piece of a "pieces" answer (shorter than 256 on purpose)
PIECE_PAUSE = 0.05          # seconds between two pieces
HUGE_SIZE = 64 << 20        # bytes a "huge" answer offers (beyond every limit of the program)
OPENSSL_LIMIT = 60          # seconds an openssl command may take

ERROR_PAGE = """<!DOCTYPE html>
<html><head><title>{code} {reason}</title></head>
<body><h1>{reason}</h1><p>The requested URL was not found on this server.</p></body></html>
"""


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 (that address only), made with openssl."""
    ca, server = os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem")
    if os.path.exists(ca) and os.path.exists(server):
        return
    os.makedirs(folder, mode=0o700, exist_ok=True)

    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, timeout=OPENSSL_LIMIT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.tmp", "-days", "30",
        "-subj", "/CN=ZorvalentVPN demo provider CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.tmp", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.tmp", "-days", "30", "-extfile", "server.ext")
    os.replace(os.path.join(folder, "server.tmp"), server)
    os.replace(os.path.join(folder, "ca.tmp"), ca)


def sample_servers(orumina_count):
    servers = [
        ("ペルタス 東京01", "198.51.100.11"),
        ("ペルタス 大阪01", "198.51.100.12"),
        ("ZANKL 東京01", "198.51.100.21"),
        ("ZANKL 福岡01", "198.51.100.22"),
    ]
    places = ["東京", "大阪", "名古屋", "札幌", "福岡"]
    for i in range(orumina_count):
        name = "オルミナ %s%02d" % (places[i % len(places)], i // len(places) + 1)
        servers.append((name, "203.0.%d.%d" % (113 + i // 250, 1 + i % 250)))
    return servers


def server_list(servers):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<VPN>", "  <Settings>",
             "    <ServerList>"]
    for name, address in servers:
        lines.append('      <URL name="%s" ipaddr="%s"/>' % (name, address))
    lines += ["    </ServerList>",
              '    <DNS primary="203.0.113.53" secondary="203.0.113.54"/>',
              '    <L2TP sharekey="demo-share-key" orumina_sharekey="demo-orumina-key"/>',
              "  </Settings>", "</VPN>", ""]
    return "\n".join(lines).encode("utf-8")


def banner_page():
    page = ('<?xml version="1.0" encoding="Shift_JIS"?>\n'
            '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" '
            '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">\n'
            '<html xmlns="http://www.w3.org/1999/xhtml" lang="ja">\n'
            "<head><title>ゾルヴァレント VPN</title></head>\n"
            '<body><a href="https://www.zorvalent.example/campaign/">'
            '<img src="images/banner.png" alt="新サーバー開設キャンペーン"/></a></body>\n'
            "</html>\n")
    return page.encode("cp932")


def banner_picture(width=170, height=71):
    """A small PNG the size of the window's banner area: a blue band with lighter stripes."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type: none
        for x in range(width):
            stripe = ((x + y) // 12) % 2
            rows += bytes((20 + 30 * stripe, 70 + 40 * stripe, 160 + 50 * stripe))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def profile(address, ca_pem):
    return ("# ZorvalentVPN オルミナ profile for %s\n"
            "client\n"
            "dev tun\n"
            "proto udp\n"
            "remote %s 1194\n"
            "resolv-retry infinite\n"
            "nobind\n"
            "persist-key\n"
            "persist-tun\n"
            "auth-user-pass\n"
            "remote-cert-tls server\n"
            "data-ciphers AES-256-GCM:AES-128-GCM\n"
            "verb 3\n"
            "<ca>\n%s</ca>\n" % (address, address, ca_pem)).encode("utf-8")


def garbage(size=4096):
    state, out = 0x2545F491, bytearray()
    for _ in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(state >> 16 & 0xFF)
    return bytes(out)


class Provider:
    def __init__(self, options):
        self.options = options
        self.log_lock = threading.Lock()
        with open(os.path.join(options.certs, "ca.pem")) as f:
            ca_pem = f.read()
        servers = sample_servers(options.orumina)
        self.content = {
            LIST_PATH: server_list(servers),
            BANNER_PATH: banner_page(),
            PICTURE_PATH: banner_picture(),
        }
        # With --profile-file every オルミナ server's profile is that file, read afresh for
        # each request: the demo OpenVPN server makes a new CA whenever it starts again.
        self.profile_paths = set()
        for name, address in servers:
            if "オルミナ" in name:
                path = PROFILE_BASE + address.replace(".", "_") + ".ovpn"
                self.content[path] = profile(address, ca_pem)
                if options.profile_file:
                    self.profile_paths.add(path)
        for item in options.serve:
            path, _, file_name = item.partition("=")
            with open(file_name, "rb") as f:
                self.content[path] = f.read()
            self.profile_paths.discard(path)
        self.behaviours = [item.partition("=")[::2] for item in options.behave]

    def body(self, path):
        if path in self.profile_paths:
            try:
                with open(self.options.profile_file, "rb") as f:
                    return f.read()
            except OSError as error:
                self.log("%.3f PROFILE-FILE %s" % (time.time(), error))
                return None
        return self.content.get(path)

    def rules(self):
        rules = list(self.behaviours)
        if self.options.behave_from:
            try:
                with open(self.options.behave_from, encoding="utf-8") as f:
                    rules += [line.strip().partition("=")[::2] for line in f if "=" in line]
            except OSError:
                pass
        return rules

    def behaviour(self, path):
        chosen = "ok"
        for pattern, how in self.rules():
            if pattern == path or pattern == "*" or (
                    pattern.endswith("*") and path.startswith(pattern[:-1])):
                chosen = how
        return chosen

    def log(self, line):
        if not self.options.log:
            return
        with self.log_lock, open(self.options.log, "a", encoding="utf-8") as f:
            f.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZorvalentDemo/1"
    timeout = IDLE_LIMIT

    def log_message(self, *args):
        pass

    def do_GET(self):
        provider = self.server.provider
        path = self.path
        provider.log("%.3f GET %s" % (time.time(), path))
        how = provider.behaviour(path)
        if path == ADDRESS_PATH and path not in provider.content:
            body = ("REMOTE_ADDR:%s" % self.client_address[0]).encode("utf-8")
        else:
            body = provider.body(path)
        if body is None and how in ("ok", "pieces", "slow", "reset", "cut") or \
                how.startswith("status="):
            if body is None:
                how = "404"
        if how == "ok":
            self.answer(200, body)
        elif how.startswith("status="):
            self.answer(int(how[7:]), body)
        elif how in ("404", "500"):
            code = int(how)
            reason = self.responses[code][0]
            self.answer(code, ERROR_PAGE.format(code=code, reason=reason).encode("utf-8"),
                        "text/html; charset=utf-8")
        elif how == "garbage":
            self.answer(200, garbage())
        elif how == "pieces":
            self.headers_for(200, len(body))
            for start in range(0, len(body), PIECE_SIZE):
                self.wfile.write(body[start:start + PIECE_SIZE])
                self.wfile.flush()
                time.sleep(PIECE_PAUSE)
        elif how == "slow":
            self.headers_for(200, len(body))
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(SLOW_INTERVAL)
        elif how == "reset":
            self.headers_for(200, len(body))
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            time.sleep(0.05)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
        elif how == "cut":
            self.headers_for(200, len(body) + 1000)
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
        elif how == "huge":
            # No length announced: the client learns the size only by counting.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            block = b"x" * (1 << 20)
            try:
                for _ in range(HUGE_SIZE // len(block)):
                    self.wfile.write(block)
            except OSError:
                pass
            self.close_connection = True
        elif how == "huge-declared":
            self.headers_for(200, HUGE_SIZE)
            self.close_connection = True
        elif how == "silent":
            # Never answers; holds the connection until the client gives up.
            deadline = time.monotonic() + SILENT_LIMIT
            while time.monotonic() < deadline:
                readable, _, _ = select.select([self.connection], [], [], 1.0)
                if readable and not self.connection.recv(1024):
                    break
            self.close_connection = True
        else:
            self.answer(500, b"unknown behaviour " + how.encode())

    def headers_for(self, code, length, kind="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def answer(self, code, body, kind="application/octet-stream"):
        self.headers_for(code, len(body), kind)
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, provider, context, mute):
        self.provider = provider
        self.context = context
        self.mute = mute
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # TLS is set up here, on the connection's own thread, so that one slow client cannot
        # hold up the others.
        if self.mute:
            time.sleep(SILENT_LIMIT)
            return
        # Headers and body leave in separate writes; without this the body of a kept-alive
        # answer waits for the client's delayed acknowledgement (some 40 ms a request).
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        request.settimeout(HANDSHAKE_LIMIT)
        try:
            connection = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        connection.settimeout(IDLE_LIMIT)
        self.provider.log("%.3f CONNECT" % time.time())
        try:
            self.RequestHandlerClass(connection, client_address, self)
        except OSError:
            pass
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0: any free port")
    parser.add_argument("--certs", required=True, help="folder of ca.pem and server.pem")
    parser.add_argument("--ready-file", help="write the port here once listening")
    parser.add_argument("--log", help="append '<time> CONNECT' and '<time> GET <path>' lines here "
                             "(time: seconds since 1970)")
    parser.add_argument("--orumina", type=int, default=3, help="number of オルミナ servers")
    parser.add_argument("--serve", action="append", default=[], metavar="PATH=FILE",
                        help="answer PATH with the bytes of FILE")
    parser.add_argument("--profile-file", metavar="FILE",
                        help="serve FILE (read at every request) as every オルミナ server's "
                             "OpenVPN profile, e.g. the profile of the demo OpenVPN server")
    parser.add_argument("--behave", action="append", default=[], metavar="PATH=HOW",
                        help="answer PATH (or a prefix ending in *) faultily: garbage, 404, 500, "
                             "status=N, pieces, slow, reset, cut, huge, huge-declared, silent")
    parser.add_argument("--behave-from", metavar="FILE",
                        help="more PATH=HOW lines, read afresh for every request (a test changes "
                             "them while the provider runs)")
    parser.add_argument("--listen-when", metavar="FILE",
                        help="print WAITING and listen only once FILE exists (needs --port)")
    parser.add_argument("--exit-with-stdin", action="store_true",
                        help="end when standard input closes (the starting test has ended, even "
                             "if it was killed)")
    parser.add_argument("--mute", action="store_true",
                        help="accept connections and never say anything, not even TLS")
    options = parser.parse_args()

    make_certificates(options.certs)
    if options.listen_when:
        print("WAITING", flush=True)
        deadline = time.monotonic() + SILENT_LIMIT
        while not os.path.exists(options.listen_when):
            if time.monotonic() > deadline:
                return 1
            time.sleep(0.05)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(options.certs, "server.pem"),
                            os.path.join(options.certs, "server.key"))
    server = Server(("127.0.0.1", options.port), Provider(options), context, options.mute)
    port = server.server_address[1]
    if options.ready_file:
        temporary = options.ready_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("%d\n" % port)
        os.replace(temporary, options.ready_file)
    print("READY %d" % port, flush=True)
    if options.exit_with_stdin:
        def watch_parent():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch_parent, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

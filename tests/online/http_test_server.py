#!/usr/bin/env python3
"""The online tests' update server on 127.0.0.1: serves the files of --root, with TLS when a
certificate is given (--tls-max 1.0 offers TLS 1.0 only, with the old ciphers it needs). A
file name may start with a misbehaviour and '-': 404- (not found), truncate- (half the body,
then the connection is closed), stall- (half the body, then nothing), chunked- (no length,
chunked), eof- (no length: the whole body, ended by closing the connection, as HTTP/1.0
does), halfeof- (no length: half the body, then the connection is closed), tohttp- (a
redirect to the same name without the prefix over plain http). Every request is logged as
"GET <raw path> <Cache-Control header>" to --log; a proxy's tunnel request as
"CONNECT <host:port>" (and refused). Prints "PORT <n>" once it listens, and
ends by itself after --lifetime seconds."""
import argparse
import http.server
import os
import ssl
import threading
import time
import urllib.parse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--tls-max", choices=["1.0"])
    ap.add_argument("--lifetime", type=float, default=300)
    args = ap.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def do_CONNECT(self):
            # As a proxy: the tunnel asked for is logged and refused.
            with log_lock, open(args.log, "a", encoding="utf-8") as log:
                log.write("CONNECT %s\n" % self.path)
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()

        def do_GET(self):
            with log_lock, open(args.log, "a", encoding="utf-8") as log:
                log.write("GET %s %s\n" % (self.path, self.headers.get("Cache-Control", "-")))
            name = urllib.parse.unquote(self.path.split("?")[0].lstrip("/"))
            mode = os.path.basename(name).split("-")[0]
            path = os.path.join(args.root, name)
            if mode == "tohttp":
                rest = self.path.replace("tohttp-", "", 1)
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d%s" % (
                                 self.server.server_address[1], rest))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if mode == "404" or ".." in name or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            if mode == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for at in range(0, len(body), 65536):
                    chunk = body[at:at + 65536]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.write(b"0\r\n\r\n")
                return
            if mode in ("eof", "halfeof"):
                self.end_headers()
                self.wfile.write(body if mode == "eof" else body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if mode in ("truncate", "stall"):
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                if mode == "stall":
                    time.sleep(20)  # the client gives up long before
                self.close_connection = True
                return
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        if args.tls_max == "1.0":
            ctx.set_ciphers("ALL:@SECLEVEL=0")
            ctx.minimum_version = ssl.TLSVersion.TLSv1
            ctx.maximum_version = ssl.TLSVersion.TLSv1
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

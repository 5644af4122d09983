#!/usr/bin/env python3
"""A local stand-in for the short-video service, for the window bench.

A plain threaded HTTP/1.1 server over TLS, built from the standard library only: the two
warm-up pages, the GraphQL endpoint answering the feed pages, and the videos, whose bytes
are made on the fly and written in 64 KiB pieces after the header block, as a file server
of this kind copies a file.

Usage: feed_server.py CERT KEY REQUEST_LOG [PAGES PER_PAGE VIDEO_BYTES]
Prints the port on the first line of stdout, then serves until stdin closes. Every request
appends "<arrival> <reply written> <method> <path> <client port>" to REQUEST_LOG (seconds
of the monotonic clock).
"""

import http.server
import json
import re
import ssl
import sys
import threading
import time

CERT, KEY, REQUEST_LOG = sys.argv[1:4]
PAGES = int(sys.argv[4]) if len(sys.argv) > 4 else 10
PER_PAGE = int(sys.argv[5]) if len(sys.argv) > 5 else 20
VIDEO_BYTES = int(sys.argv[6]) if len(sys.argv) > 6 else 2_000_000
PIECE = 64 * 1024
PATTERN = bytes(i * 131 % 251 for i in range(PIECE))

log_lock = threading.Lock()
log_file = open(REQUEST_LOG, "a", encoding="ascii")


def page_body(origin, cursor):
    index = int(cursor[1:]) if re.fullmatch(r"c\d+", cursor or "") else 0
    feeds = []
    if index < PAGES:
        for n in range(index * PER_PAGE, (index + 1) * PER_PAGE):
            feeds.append({
                "type": 1,
                "author": {"id": "a1", "name": "bench author"},
                "photo": {"id": f"v{n}", "caption": f"bench video {n}", "photoUrl": f"{origin}/v/{n}",
                          "likeCount": "1", "viewCount": "2"},
            })
    next_cursor = f"c{index + 1}" if index + 1 < PAGES else "no_more"
    return json.dumps({"data": {"visionProfilePhotoList": {"result": 1, "feeds": feeds, "pcursor": next_cursor}}})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def reply(self, status, content_type, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def record(self, arrival):
        line = f"{arrival:.6f} {time.monotonic():.6f} {self.command} {self.path} {self.client_address[1]}\n"
        with log_lock:
            log_file.write(line)
            log_file.flush()

    def do_GET(self):
        arrival = time.monotonic()
        video = re.fullmatch(r"/v/(\d+)", self.path)
        if video:
            self.send_response(200)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Content-Length", str(VIDEO_BYTES))
            self.end_headers()
            left = VIDEO_BYTES
            while left > 0:
                piece = min(left, PIECE)
                self.wfile.write(PATTERN[:piece])
                left -= piece
        elif self.path == "/brilliant" or self.path.startswith("/short-video/"):
            self.reply(200, "text/html", b"<html>page</html>")
        else:
            self.reply(404, "text/plain", b"not found")
        self.record(arrival)

    def do_POST(self):
        arrival = time.monotonic()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path != "/graphql":
            self.reply(404, "text/plain", b"not found")
        else:
            try:
                cursor = json.loads(body)["variables"]["pcursor"]
            except (ValueError, KeyError, TypeError):
                cursor = ""
            origin = f"https://127.0.0.1:{self.server.server_address[1]}"
            self.reply(200, "application/json", page_body(origin, str(cursor)).encode())
        self.record(arrival)


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # the bench closes the pipe to end the server
    server.shutdown()


if __name__ == "__main__":
    main()

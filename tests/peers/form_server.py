#!/usr/bin/env python3
# A form-reading web application for the tests, to stand behind nginx: it
# listens on 127.0.0.1 at the port given as the first argument and answers
# every POST with a plain-text report of the body it received: the lines of
# multipart_parse.py for a multipart/form-data body, otherwise one line
# "body", the length and the SHA-256 of the body. Stopped by its pid.
import hashlib
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from multipart_parse import report  # noqa: E402


class FormHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        content_type = self.headers.get("Content-Type", "")
        if content_type.lower().startswith("multipart/"):
            text = report(content_type, body)
        else:
            text = "body %d %s\n" % (len(body), hashlib.sha256(body).hexdigest())
        data = text.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), FormHandler).serve_forever()

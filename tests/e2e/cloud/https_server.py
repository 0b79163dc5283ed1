"""Serves one file over HTTPS on 127.0.0.1 for the cloud tests.

Usage: https_server.py CERT KEY FILE. Prints the port on its first line, then
answers every GET with FILE's bytes and appends the request path to FILE.requests.
"""
import http.server
import ssl
import sys

cert, key, body_path = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(body_path + ".requests", "a") as f:
            f.write(self.path + "\n")
        with open(body_path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()

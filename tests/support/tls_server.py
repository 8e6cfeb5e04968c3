#!/usr/bin/env python3
"""Test TLS server on a loopback address.

Each connection: the TLS handshake, one HTTP request head, then an answer whose JSON body names
the server name indication, the ALPN protocol and the TLS version of the session. The chosen port
is written to --port-file once the server listens.
"""
import argparse
import json
import os
import socket
import ssl
import threading


def serve(conn, context, names):
    try:
        with context.wrap_socket(conn, server_side=True) as tls:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = tls.recv(4096)
                if not chunk:
                    return
                data += chunk
            body = json.dumps({
                "sni": names.pop(id(tls), None),
                "alpn": tls.selected_alpn_protocol(),
                "version": tls.version(),
            }).encode()
            tls.sendall(b"HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: "
                        + str(len(body)).encode() + b"\r\nconnection: close\r\n\r\n" + body)
    except (OSError, ssl.SSLError):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--alpn", default="")
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    names = {}
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.alpn:
        context.set_alpn_protocols(args.alpn.split(","))

    def remember_name(tls, server_name, _context):
        names[id(tls)] = server_name

    context.sni_callback = remember_name

    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    server = socket.create_server((args.host, 0), family=family)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.getsockname()[1]))
    os.replace(tmp, args.port_file)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, context, names), daemon=True).start()


if __name__ == "__main__":
    main()

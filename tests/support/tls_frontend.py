#!/usr/bin/env python3
"""A TLS front for a loopback test server, run by the tests of both builds.

Makes a throw-away certificate authority, an intermediate authority under it and a server
certificate for 127.0.0.1, localhost and backend.test with the openssl command line (the
server sends its certificate and the intermediate's), accepts TLS on a free loopback port and
forwards each connection's plain bytes to the upstream port. Prints one JSON line to standard
output: {"tls_port": ..., "control_port": ..., "ca_pem": "...", "intermediate_pem": "..."}. The test connects to the
control port and keeps that connection open; when it closes (the test finished or died), or
after --lifetime seconds, the front ends itself.
"""
import argparse
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"


def run_openssl(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    """A root, an intermediate under it, and the server's certificate under the intermediate."""
    run_openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Kelvarin Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    issue(folder, "intermediate", "/CN=Kelvarin Test Intermediate", "ca",
          "basicConstraints=critical,CA:TRUE,pathlen:0\n"
          "keyUsage=critical,keyCertSign,cRLSign\n")
    issue(folder, "server", "/CN=localhost", "intermediate",
          "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:backend.test\n"
          "basicConstraints=CA:FALSE\n"
          "keyUsage=critical,digitalSignature,keyEncipherment\n"
          "extendedKeyUsage=serverAuth\n")
    with open(os.path.join(folder, "chain.pem"), "w") as chain:
        for name in ("server.pem", "intermediate.pem"):
            with open(os.path.join(folder, name)) as part:
                chain.write(part.read())


def issue(folder, name, subject, issuer, extensions):
    run_openssl("req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", name + ".key",
                "-out", name + ".csr", "-subj", subject, cwd=folder)
    with open(os.path.join(folder, name + ".ext"), "w") as ext:
        ext.write(extensions)
    run_openssl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem",
                "-CAkey", issuer + ".key", "-CAcreateserial", "-sha256", "-days", "2",
                "-extfile", name + ".ext", "-out", name + ".pem", cwd=folder)


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for end in (source, target):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve_connection(raw, context, upstream_port):
    try:
        tls = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()  # a client that does not trust us hangs up during the handshake
        return
    try:
        upstream = socket.create_connection(("127.0.0.1", upstream_port))
    except OSError:
        tls.close()
        return
    back = threading.Thread(target=pump, args=(upstream, tls), daemon=True)
    back.start()
    pump(tls, upstream)
    back.join()
    tls.close()
    upstream.close()


def accept_loop(listener, context, upstream_port):
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve_connection, args=(raw, context, upstream_port),
                         daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream-port", type=int, required=True)
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kelvarin-tls-") as folder:
        make_certificates(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "chain.pem"),
                                os.path.join(folder, "server.key"))
        with open(os.path.join(folder, "ca.pem")) as ca:
            ca_pem = ca.read()
        with open(os.path.join(folder, "intermediate.pem")) as intermediate:
            intermediate_pem = intermediate.read()

    listener = socket.create_server(("127.0.0.1", 0))
    control = socket.create_server(("127.0.0.1", 0))
    control.settimeout(args.lifetime)
    print(json.dumps({"tls_port": listener.getsockname()[1],
                      "control_port": control.getsockname()[1],
                      "ca_pem": ca_pem,
                      "intermediate_pem": intermediate_pem}), flush=True)

    threading.Thread(target=accept_loop, args=(listener, context, args.upstream_port),
                     daemon=True).start()
    try:
        owner, _ = control.accept()
        owner.settimeout(args.lifetime)
        while owner.recv(1024):
            pass
    except OSError:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()

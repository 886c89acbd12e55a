"""Certificate failures and sign-in pages: the program's notice, nothing sent, and the way back."""

import os
import socket
import ssl
import subprocess
import threading

import harness
from harness import E2ETestCase, across_navigation, free_port, on_wayland, wait_for
from notices import ENGINE_ERROR_TEXTS, english, shown, wait_for_notice

HOST = "service.test"
# The service's name with a Cyrillic е in place of the Latin e: a look-alike of "velmora.dating".
LOOK_ALIKE = "xn--vlmora-3of.dating"
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PAGE = b"<!doctype html><title>Service</title><p>Signed in</p>"
# What a hotel's network answers on the TLS port in place of the service.
SIGN_IN_ANSWER = (b"HTTP/1.1 302 Found\r\nLocation: http://sign-in.example/\r\n"
                  b"Content-Length: 0\r\nConnection: close\r\n\r\n")

CA_CONFIG = """
[req]
distinguished_name = name
[name]
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
x509_extensions = leaf
unique_subject = no
[any]
commonName = supplied
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[leaf]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:$ENV::NAME
"""


def make_certificates(directory):
    """A test CA and, for the service's host, a valid certificate of it, one it gave another host,
    an expired one and a self-signed one; returns the paths of the CA and of each (cert, key)."""
    with open(os.path.join(directory, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG)
    open(os.path.join(directory, "index.txt"), "w").close()
    with open(os.path.join(directory, "serial"), "w") as f:
        f.write("01\n")

    def openssl(*args, name=HOST):
        subprocess.run(["openssl", *args], cwd=directory, check=True, capture_output=True,
                       env={**os.environ, "NAME": name, "OPENSSL_CONF": "ca.cnf"})
    key = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Velmora test CA", "-config", "ca.cnf", "-extensions", "authority")
    made = {}
    for what, name, dates in (("valid", HOST, ("-days", "2")),
                              ("other-host", "other.test", ("-days", "2")),
                              ("expired", HOST, ("-startdate", "20200101000000Z",
                                                 "-enddate", "20200102000000Z"))):
        openssl("req", "-new", *key, "-keyout", f"{what}.key", "-out", f"{what}.csr",
                "-subj", f"/CN={name}", "-config", "ca.cnf", name=name)
        openssl("ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile",
                "ca.key", "-in", f"{what}.csr", "-out", f"{what}.pem", *dates, name=name)
        made[what] = (os.path.join(directory, f"{what}.pem"), os.path.join(directory, f"{what}.key"))
    openssl("req", "-x509", *key, "-keyout", "self-signed.key", "-out", "self-signed.pem",
            "-days", "2", "-subj", f"/CN={HOST}", "-config", "ca.cnf", "-extensions", "leaf")
    made["self-signed"] = (os.path.join(directory, "self-signed.pem"),
                           os.path.join(directory, "self-signed.key"))
    return os.path.join(directory, "ca.pem"), made


class TlsService:
    """The service's host on a port of its own: TLS with one of the certificates, or plain HTTP as a
    network's sign-in page answers. Records what each connection came to, and every HTTP request
    that reached it over TLS."""

    def __init__(self, certificates, mode):
        self.certificates = certificates
        self.mode = mode
        self.requests = []
        self.connections = []  # ("handshake failed" | "plain", what the client sent first)
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def url(self):
        return f"https://{HOST}:{self.port}/"

    def close(self):
        self._listener.close()

    def _serve(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(connection, self.mode), daemon=True).start()

    def _answer(self, connection, mode):
        connection.settimeout(10)
        with connection:
            if mode == "plain":
                first = connection.recv(4096)
                self.connections.append(("plain", first[:1]))
                connection.sendall(SIGN_IN_ANSWER)
                return
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self.certificates[mode])
            try:
                tls = context.wrap_socket(connection, server_side=True)
            except (ssl.SSLError, OSError) as error:
                self.connections.append(("handshake failed", str(error)))
                return
            with tls:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = tls.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                self.requests.append(head.split(b"\r\n")[0].decode())
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                            b"Content-Length: %d\r\n\r\n%s" % (len(PAGE), PAGE))


@on_wayland
class CertificateFailures(E2ETestCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("trusting a test CA in a mount namespace of the program's needs root")
        self.ca, self.certificates = make_certificates(self.workdir)
        self.prefix = self.trusting_machine()
        self.ensure_loopback_address()

    def trusting_machine(self):
        """The driver's prefix: a mount namespace where the service's host is 127.0.0.1 and the
        test CA is trusted beside the system's."""
        hosts = os.path.join(self.workdir, "hosts")
        with open("/etc/hosts") as f, open(hosts, "w") as out:
            out.write(f.read() + f"\n127.0.0.1 {HOST}\n127.0.0.1 {LOOK_ALIKE}\n")
        bundle = os.path.join(self.workdir, "ca-certificates.crt")
        with open(CA_BUNDLE) as f, open(self.ca) as ca, open(bundle, "w") as out:
            out.write(f.read() + "\n" + ca.read())
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                f'mount --bind "$0" /etc/hosts && mount --bind "$1" {CA_BUNDLE} && shift && '
                'exec "$@"', hosts, bundle]

    def ensure_loopback_address(self):
        # The engine resolves with AI_ADDRCONFIG, which gives no IPv4 answer where 127.0.0.1 is the
        # only IPv4 address (a test namespace): a second loopback address makes the host resolve.
        shown_addresses = subprocess.run(["ip", "-4", "addr", "show", "dev", "lo"],
                                         capture_output=True, text=True, check=True).stdout
        if "127.0.0.2/" in shown_addresses:
            return
        subprocess.run(["ip", "addr", "add", "127.0.0.2/32", "dev", "lo"], check=True)
        self.addCleanup(subprocess.run, ["ip", "addr", "del", "127.0.0.2/32", "dev", "lo"])

    def go_to(self, d, url):
        d.get(self.site.url("/lifecycle/links.html"))
        # Navigated by the page after the script has answered: WebDriver's own navigation would
        # answer a certificate failure with an error of its own.
        d.execute_script("const to = arguments[0]; setTimeout(() => { location.href = to; })", url)

    def test_each_failure_shows_the_certificate_notice_sends_nothing_and_the_page_returns(self):
        cases = ["self-signed", "other-host", "expired", "plain"]
        with self.driven(prefix=self.prefix) as d:
            for mode in cases:
                with self.subTest(mode):
                    service = TlsService(self.certificates, mode)
                    self.addCleanup(service.close)
                    # The port is named: it is not the scheme's own.
                    certificate = english("certificate", host=f"{HOST}:{service.port}")
                    self.go_to(d, service.url())
                    self.assertEqual(wait_for_notice(d, certificate["heading"]), certificate)
                    self.assertEqual(d.current_url, service.url())
                    source = across_navigation(lambda: d.page_source)
                    for text in ENGINE_ERROR_TEXTS + (english("offline")["sentences"][0],):
                        self.assertNotIn(text, source)
                    # The server saw the connection fail before any request; plain HTTP got the
                    # client's TLS hello (a handshake record, 0x16), never a request.
                    wait_for(lambda: service.connections, what="the failed connection")
                    kind, first = service.connections[0]
                    if mode == "plain":
                        self.assertEqual((kind, first), ("plain", b"\x16"))
                    else:
                        self.assertEqual(kind, "handshake failed")
                    self.assertEqual(service.requests, [])

                    # Once the server presents a valid certificate the page comes back by itself,
                    # and its request is the first that ever reached the server.
                    service.mode = "valid"
                    wait_for(lambda: shown(d)["title"] == "Service", timeout=20,
                             what="the service's page")
                    self.assertEqual(d.current_url, service.url())
                    self.assertEqual(service.requests, ["GET / HTTP/1.1"])

    def test_a_look_alike_host_is_named_as_it_is_spelled_with_its_port(self):
        service = TlsService(self.certificates, "self-signed")
        self.addCleanup(service.close)
        url = f"https://{LOOK_ALIKE}:{service.port}/"
        with self.driven(prefix=self.prefix) as d:
            self.go_to(d, url)
            notice = wait_for_notice(d, english("certificate")["heading"])
            print(f"\n  the notice names the host {notice['sentences'][0].split()[8]}", end=" ")
            self.assertEqual(notice, english("certificate", host=f"{LOOK_ALIKE}:{service.port}"))
            self.assertEqual(service.requests, [])

    def test_the_longest_notice_with_large_text_is_whole_and_scrolls_to_its_end(self):
        # German has the longest texts; with 1.5x text the notice is taller than the window. The
        # test site speaks plain HTTP, so TLS to it fails.
        url = f"https://127.0.0.1:{harness.SITE_PORT}/"
        with self.driven(env={"LANGUAGE": None, "LC_ALL": None, "LC_MESSAGES": None,
                              "LANG": "de_DE.UTF-8", "GDK_DPI_SCALE": "1.5"}) as d:
            self.go_to(d, url)
            wait_for_notice(d, "Verbindung nicht sicher")
            top, bottom, scrolls_to, window = across_navigation(lambda: d.execute_script(
                "const box = document.querySelector('.notice').getBoundingClientRect();"
                "return [box.top + scrollY, box.bottom + scrollY,"
                " document.documentElement.scrollHeight, innerHeight]"))
            print(f"\n  the notice {bottom - top:.0f} px high in a window of {window} px: from "
                  f"{top:.0f} to {bottom:.0f}, scrolling to {scrolls_to}", end=" ")
            self.assertGreater(bottom - top, window)
            # Within a pixel: the text scale's zoom leaves fractions.
            self.assertGreater(top, -1)
            self.assertLess(bottom, scrolls_to + 1)

    def test_nothing_listening_on_the_tls_port_is_the_offline_notice(self):
        url = f"https://{HOST}:{free_port()}/"
        with self.driven(prefix=self.prefix) as d:
            self.go_to(d, url)
            self.assertEqual(wait_for_notice(d, english("offline")["heading"]), english("offline"))
            self.assertEqual(d.current_url, url)

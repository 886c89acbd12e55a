"""A network with latency for the start-up benchmark, made of namespaces of this run's own.

The harness runs in a network and mount namespace of its own (run.py re-executes itself under
`unshare --net --mount`). A second network namespace holds the site and its name server. The two
are joined by a pair of tap devices through a hub (vde_switch) and a link emulator (wirefilter)
that delays each direction by half the round trip; the kernel's own delay discipline is not
available on this machine. Only addresses inside these namespaces are ever used.

The programs resolve the site's host name through /etc/resolv.conf, bind-mounted in the harness's
mount namespace to name the server across the link, so every answer takes one round trip.
"""

import ctypes
import os
import re
import socket
import struct
import subprocess
import tempfile
import threading
import time

CLIENT_ADDRESS = "10.99.0.1"
SERVER_ADDRESS = "10.99.0.2"
CLONE_NEWNET = 0x40000000

_libc = ctypes.CDLL(None, use_errno=True)


class NetworkError(Exception):
    pass


def enter_network(path):
    """Moves the calling thread (only) into the network namespace at `path`."""
    fd = os.open(path, os.O_RDONLY)
    try:
        if _libc.setns(fd, CLONE_NEWNET) != 0:
            raise NetworkError(f"setns {path}: {os.strerror(ctypes.get_errno())}")
    finally:
        os.close(fd)


def run(*args):
    result = subprocess.run(list(args), capture_output=True, text=True)
    if result.returncode != 0:
        raise NetworkError(f"{' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


def mac(namespace, device):
    prefix = ["nsenter", f"--net={namespace}"] if namespace else []
    out = run(*prefix, "ip", "-o", "link", "show", device)
    return re.search(r"link/ether ([0-9a-f:]+)", out).group(1)


class LatencyNetwork:
    """The second namespace, the delayed link and the resolver configuration; stop() undoes them."""

    def __init__(self, round_trip_ms, tmp):
        self.round_trip_ms = round_trip_ms
        self.tmp = tempfile.mkdtemp(prefix="net-", dir=tmp)
        self._processes = []
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        run("ip", "link", "set", "lo", "up")
        holder = subprocess.Popen(["unshare", "--net", "--", "sleep", "infinity"])
        self._processes.append(holder)
        self.server_namespace = f"/proc/{holder.pid}/ns/net"
        deadline = time.monotonic() + 5
        while os.readlink(self.server_namespace) == os.readlink("/proc/self/ns/net"):
            if time.monotonic() > deadline:
                raise NetworkError("the server namespace was not made")
            time.sleep(0.01)
        server = ["nsenter", f"--net={self.server_namespace}"]
        run(*server, "ip", "link", "set", "lo", "up")

        switch = os.path.join(self.tmp, "switch")
        log = open(os.path.join(self.tmp, "switch.log"), "wb")
        hub = subprocess.Popen(["vde_switch", "--hub", "--tap", "tapc", "--sock", switch],
                               stdin=subprocess.PIPE, stdout=log, stderr=log)
        self._processes.append(hub)
        deadline = time.monotonic() + 5
        while not os.path.exists(os.path.join(switch, "ctl")):
            if time.monotonic() > deadline or hub.poll() is not None:
                raise NetworkError("vde_switch did not start")
            time.sleep(0.02)
        # Half the round trip each way; wirefilter's console stays on an open pipe.
        log = open(os.path.join(self.tmp, "wirefilter.log"), "wb")
        link = subprocess.Popen([*server, "wirefilter", "-v", f"{switch}:tap://taps", "-d",
                                 str(self.round_trip_ms / 2)],
                                stdin=subprocess.PIPE, stdout=log, stderr=log)
        self._processes.append(link)
        deadline = time.monotonic() + 5
        while subprocess.run([*server, "ip", "link", "show", "taps"],
                             capture_output=True).returncode != 0:
            if time.monotonic() > deadline or link.poll() is not None:
                raise NetworkError("wirefilter did not make its tap device")
            time.sleep(0.02)

        run("ip", "addr", "add", f"{CLIENT_ADDRESS}/24", "dev", "tapc")
        run("ip", "link", "set", "tapc", "up")
        run(*server, "ip", "addr", "add", f"{SERVER_ADDRESS}/24", "dev", "taps")
        run(*server, "ip", "link", "set", "taps", "up")
        # No address resolution on the measured path: the link layer is known on both sides.
        run("ip", "neigh", "replace", SERVER_ADDRESS, "lladdr", mac(self.server_namespace, "taps"),
            "dev", "tapc", "nud", "permanent")
        run(*server, "ip", "neigh", "replace", CLIENT_ADDRESS, "lladdr", mac(None, "tapc"), "dev",
            "taps", "nud", "permanent")

        resolv = os.path.join(self.tmp, "resolv.conf")
        with open(resolv, "w") as f:
            f.write(f"nameserver {SERVER_ADDRESS}\noptions timeout:2 attempts:2\n")
        run("mount", "--bind", resolv, "/etc/resolv.conf")
        self._resolv_mounted = True

    def measured_round_trip_ms(self):
        out = run("ping", "-n", "-c", "5", "-i", "0.2", "-q", SERVER_ADDRESS)
        return float(re.search(r"= [\d.]+/([\d.]+)/", out).group(1))

    def serve(self, make_socket_server):
        """Runs make_socket_server() in a thread inside the server namespace; returns its result
        once made (the server keeps its namespace whichever thread serves it)."""
        made, failed = [], []

        def inside():
            try:
                enter_network(self.server_namespace)
                made.append(make_socket_server())
            except BaseException as e:  # reported to the caller
                failed.append(e)

        thread = threading.Thread(target=inside)
        thread.start()
        thread.join()
        if failed:
            raise failed[0]
        return made[0]

    def stop(self):
        if getattr(self, "_resolv_mounted", False):
            subprocess.run(["umount", "/etc/resolv.conf"], capture_output=True)
        for process in reversed(self._processes):
            if process.poll() is None:
                process.kill()
            process.wait()


class NameServer:
    """Answers A queries for one name with one address, AAAA for it with no address, and every
    other name with NXDOMAIN: the whole resolver a start-up needs."""

    def __init__(self, name, address, bind):
        self.name = name.lower().rstrip(".")
        self.address = socket.inet_aton(address)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((bind, 53))
        self.queries = []  # (monotonic time, name, type)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                data, peer = self.socket.recvfrom(512)
            except OSError:
                return
            answer = self._answer(data)
            if answer:
                self.socket.sendto(answer, peer)

    def _answer(self, data):
        if len(data) < 12:
            return None
        ident, flags, questions = struct.unpack(">HHH", data[:6])
        if questions != 1:
            return None
        labels, offset = [], 12
        while offset < len(data) and data[offset] != 0:
            length = data[offset]
            labels.append(data[offset + 1:offset + 1 + length].decode("ascii", "replace"))
            offset += 1 + length
        question_end = offset + 5
        if question_end > len(data):
            return None
        kind, klass = struct.unpack(">HH", data[offset + 1:question_end])
        name = ".".join(labels).lower()
        self.queries.append((time.monotonic(), name, kind))
        question = data[12:question_end]
        known = name == self.name
        records = b""
        if known and kind == 1 and klass == 1:
            records = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + self.address
        reply_flags = 0x8180 | (flags & 0x0100) | (0 if known else 3)  # response, RA; NXDOMAIN
        return (struct.pack(">HHHHHH", ident, reply_flags, 1, 1 if records else 0, 0, 0)
                + question + records)

    def close(self):
        self.socket.close()

"""A user-space TCP relay on loopback, in front of a local server: it forwards, holds, delays,
goes silent or resets, as a bad network would. (Loopback traffic never crosses a tap device, so
nothing below the program's sockets can do this.)

Each connection takes the relay's mode at the moment it is accepted:
- "forward": both ways, each chunk from the server `delay` seconds late;
- "hold": the request is read and nothing is ever answered (a service that took the connection
  and never answers);
- "silence": the server's answer is forwarded up to `silence_after` bytes, then nothing more;
- "reset": the request is read and the connection is reset.
"""

import contextlib
import socket
import struct
import threading
import time

from desktop import free_port


class Relay:
    def __init__(self, target_port, mode="forward", delay=0.0, silence_after=None):
        self.target_port = target_port
        self.mode = mode
        self.delay = delay
        self.silence_after = silence_after
        self.port = free_port()
        self.accepted = []  # (monotonic time, mode) of each connection
        self._lock = threading.Lock()
        self._held = []
        self._listener = socket.create_server(("127.0.0.1", self.port))
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self._closed = True
        with contextlib.suppress(OSError):
            self._listener.close()
        with self._lock:
            held, self._held = self._held, []
        for connection in held:
            with contextlib.suppress(OSError):
                connection.close()

    def _accept(self):
        while not self._closed:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            mode = self.mode
            with self._lock:
                self.accepted.append((time.monotonic(), mode))
                self._held.append(client)
            threading.Thread(target=self._serve, args=(client, mode), daemon=True).start()

    @staticmethod
    def _reset(connection):
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()

    def _serve(self, client, mode):
        with contextlib.suppress(OSError):
            if mode == "hold":
                while client.recv(65536):
                    pass
                return
            if mode == "reset":
                client.recv(65536)
                self._reset(client)
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            with self._lock:
                self._held.append(server)
            threading.Thread(target=self._pipe, args=(client, server, 0.0, None),
                             daemon=True).start()
            limit = self.silence_after if mode == "silence" else None
            self._pipe(server, client, self.delay, limit)

    def _pipe(self, source, sink, delay, limit):
        sent = 0
        with contextlib.suppress(OSError):
            while True:
                chunk = source.recv(4096 if limit is None else max(1, min(4096, limit - sent)))
                if not chunk:
                    with contextlib.suppress(OSError):
                        sink.shutdown(socket.SHUT_WR)
                    return
                if delay:
                    time.sleep(delay)
                sink.sendall(chunk)
                sent += len(chunk)
                if limit is not None and sent >= limit:
                    # Silent from here on: the connection stays open and nothing more comes.
                    while source.recv(65536):
                        pass
                    return

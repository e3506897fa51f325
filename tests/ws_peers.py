"""Local WebSocket peers for the feed's tests, in the test process or in a
child process (which finds this module on the PYTHONPATH of `child_env()`):
the server side of the upgrade (the TLS handshake first on a TLS socket),
frames and klines, a reset, and a listener on 127.0.0.1 that runs a handler
per connection in a thread."""
import base64
import hashlib
import json
import socket
import ssl
import struct
import threading

from children import python_env, without_proxies

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def child_env(**extra):
    """The environment of a child process: no proxy variables, on PYTHONPATH
    the folder of the tavelo this process imported (found also with -S) and
    this folder, then `extra`."""
    return python_env(without_proxies(), **extra)


class Listener:
    """Accepts connections until closed; each runs `handler(conn, n)` in a
    daemon thread, n counting the connections from 1 (on a TLS context
    `tls`, the connection is a TLS socket whose handshake is left to
    `upgrade`). An OSError ends a connection quietly; it is closed when its
    handler returns."""

    def __init__(self, handler, tls=None, rcvbuf=None):
        self.ls = socket.socket()
        if rcvbuf is not None:
            # Before listen(), so that accepted connections offer a window
            # this buffer can hold from their first segment on.
            self.ls.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.ls.bind(("127.0.0.1", 0))
        self.ls.listen(64)
        self.port = self.ls.getsockname()[1]
        self.handler, self.tls, self.count = handler, tls, 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.ls.accept()
            except OSError:
                return
            self.count += 1
            if self.tls is not None:
                c = self.tls.wrap_socket(c, server_side=True, do_handshake_on_connect=False)
            threading.Thread(target=self._run, args=(c, self.count), daemon=True).start()

    def _run(self, c, n):
        try:
            self.handler(c, n)
        except OSError:
            pass
        finally:
            c.close()

    def close(self):
        self.ls.close()


def serve(handler, tls=None, rcvbuf=None):
    """A Listener's port (in a child, which never closes it)."""
    return Listener(handler, tls, rcvbuf).port


def tls_server(key, cert):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


def read_head(c):
    """The request head (without its blank line), or None when the peer
    ends first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data.split(b"\r\n\r\n")[0].decode()


def upgrade(c):
    """The TLS handshake (on a TLS socket), then the 101 answer to the
    upgrade request; False when the peer ended first."""
    if isinstance(c, ssl.SSLSocket):
        c.do_handshake()
    head = read_head(c)
    if head is None:
        return False
    key = [line.split(":", 1)[1].strip() for line in head.split("\r\n")
           if line.lower().startswith("sec-websocket-key")][0]
    accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest())
    c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return True


def hold(c):
    """Reads until the peer is gone."""
    while c.recv(4096):
        pass


def silent(c, n):
    """A Listener's handler: an idle stream (the upgrade, then nothing)."""
    if upgrade(c):
        hold(c)


def reset(c):
    """Ends the connection with a TCP reset (no TLS close_notify)."""
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()


def frame(opcode, payload):
    """One unmasked final frame (payloads below 64 KiB)."""
    n = len(payload)
    head = bytes([0x80 | opcode]) + (bytes([n]) if n < 126 else bytes([126]) + struct.pack("!H", n))
    return head + payload


def kline(t):
    """A closed 1m kline event of BTCUSDT opening at `t`."""
    return json.dumps({"stream": "btcusdt@kline_1m", "data": {
        "e": "kline", "E": t, "s": "BTCUSDT", "k": {
            "t": t, "T": t + 1, "s": "BTCUSDT", "i": "1m", "o": "1", "c": "1", "h": "1",
            "l": "1", "v": "1", "x": True}}}).encode()


def kline_frame(t):
    return frame(1, kline(t))

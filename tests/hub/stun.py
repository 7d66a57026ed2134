"""A fake STUN server for the demo (127.0.0.1 unless told): every RFC 5389 Binding Request is answered with a
Binding Success Response whose XOR-MAPPED-ADDRESS is the source address the server saw."""

import socket
import struct
import threading

COOKIE = 0x2112A442


def answer(request, source):
    """The response to a Binding Request from source (host, port), or None for anything else."""
    if len(request) < 20:
        return None
    kind, _length, cookie = struct.unpack("!HHI", request[:8])
    if kind != 0x0001 or cookie != COOKIE:
        return None
    host, port = source
    address = struct.unpack("!I", socket.inet_aton(host))[0]
    value = struct.pack("!BBHI", 0, 1, port ^ (COOKIE >> 16), address ^ COOKIE)
    attribute = struct.pack("!HH", 0x0020, len(value)) + value
    return struct.pack("!HHI", 0x0101, len(attribute), COOKIE) + request[8:20] + attribute


class StunServer(threading.Thread):
    def __init__(self, port, host="127.0.0.1"):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.port = self.sock.getsockname()[1]

    def run(self):
        while True:
            try:
                data, source = self.sock.recvfrom(1500)
            except OSError:
                return
            reply = answer(data, source)
            if reply:
                self.sock.sendto(reply, source)

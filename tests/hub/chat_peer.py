"""A live chat peer for one demo user: a loopback UDP responder that speaks the launcher's sealed
chat datagrams (docs/protocol.md). It takes messages only from signed-in hub users whose published
chat key the datagram carries, acknowledges each once kept (duplicates again), and answers each
new message with "Kuulin: " and its text, resent until acknowledged."""

import hashlib
import os
import socket
import struct
import threading
import time

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization

CHAT_LABEL = b"kvt-chat-key"
HEADER = struct.Struct("<4sBBHIIQH32s")  # 58 bytes
RETRY_SECONDS, GIVE_UP_SECONDS = 0.5, 15.0


def nonce(sender, receiver, ack, sequence):
    return bytes([1 if sender >= receiver else 0, 1 if ack else 0, 0, 0]) + struct.pack("<Q", sequence)


class Conversation:
    def __init__(self):
        self.highest, self.mask = 0, 0        # the peer's messages
        self.ack_highest, self.ack_mask = 0, 0
        self.sequence, self.ack_counter = 0, 0
        self.peer_key = None
        self.pending = {}                     # own sequence -> (text bytes, first send time)
        self.address = None
        self.key = None


def fresh(highest, mask, seq):
    if seq > highest:
        return True
    back = highest - seq
    return back < 64 and not (mask >> back) & 1


def commit(highest, mask, seq):
    if seq > highest:
        shift = seq - highest
        return seq, 1 if shift >= 64 else ((mask << shift) | 1) & (2 ** 64 - 1)
    return highest, mask | (1 << (highest - seq))


class ChatPeer(threading.Thread):
    def __init__(self, user_id, contacts):
        """contacts() gives {user id: public key hex} of the users that may write."""
        super().__init__(daemon=True)
        self.user_id = user_id
        self.contacts = contacts
        self.secret = X25519PrivateKey.generate()
        self.public = self.secret.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.talks = {}
        self.lock = threading.Lock()
        self.received = []  # (user id, text) of every message kept

    def report(self):
        """What a test reads: the messages kept and the answers not yet acknowledged."""
        with self.lock:
            return {"received": [{"from": uid, "text": text} for uid, text in self.received],
                    "pending": sum(len(t.pending) for t in self.talks.values())}

    def chat_entry(self):
        return {"port": self.port, "public_key": self.public.hex(), "candidates": ["127.0.0.1:%d" % self.port]}

    def pair_key(self, peer_key):
        shared = self.secret.exchange(X25519PublicKey.from_public_bytes(peer_key))
        if shared == bytes(32):
            return None
        low, high = sorted([self.public, peer_key])
        return hashlib.sha256(CHAT_LABEL + shared + low + high).digest()

    def datagram(self, kind, talk, peer_id, sequence, body):
        header = HEADER.pack(b"KVC1", 2, kind, 0, self.user_id, peer_id, sequence, 0, self.public)
        sealed = ChaCha20Poly1305(talk.key).encrypt(nonce(self.user_id, peer_id, kind == 2, sequence), body, None)
        return header + sealed

    def send_ack(self, talk, peer_id, acked, address):
        talk.ack_counter += 1
        self.sock.sendto(self.datagram(2, talk, peer_id, talk.ack_counter, struct.pack("<Q", acked)), address)

    def take(self, data, source):
        if len(data) < 74 or len(data) > 1200:
            return
        magic, version, kind, _z, sender, receiver, seq, _z2, key = HEADER.unpack(data[:58])
        if magic != b"KVC1" or version != 2 or kind not in (1, 2) or receiver != self.user_id or seq == 0:
            return
        known = self.contacts().get(sender)
        if not known or bytes.fromhex(known) != key:
            return
        talk = self.talks.setdefault(sender, Conversation())
        if talk.key is None or talk.peer_key != key:
            talk.__init__()
            talk.key, talk.peer_key = self.pair_key(key), key
        if talk.key is None:
            return
        try:
            body = ChaCha20Poly1305(talk.key).decrypt(nonce(sender, receiver, kind == 2, seq), data[58:], None)
        except Exception:
            return
        if kind == 2:
            if len(body) != 8 or not fresh(talk.ack_highest, talk.ack_mask, seq):
                return
            talk.ack_highest, talk.ack_mask = commit(talk.ack_highest, talk.ack_mask, seq)
            talk.pending.pop(struct.unpack("<Q", body)[0], None)
            talk.address = source
            return
        if not fresh(talk.highest, talk.mask, seq):
            self.send_ack(talk, sender, seq, source)
            return
        talk.highest, talk.mask = commit(talk.highest, talk.mask, seq)
        talk.address = source
        text = body.decode("utf-8", "replace")
        self.received.append((sender, text))
        self.send_ack(talk, sender, seq, source)
        answer = ("Kuulin: " + text).encode("utf-8")[:500]
        talk.sequence += 1
        talk.pending[talk.sequence] = (answer, time.monotonic())
        self.sock.sendto(self.datagram(1, talk, sender, talk.sequence, answer), source)

    def resend(self):
        now = time.monotonic()
        for peer_id, talk in self.talks.items():
            for seq, (text, first) in list(talk.pending.items()):
                if now - first > GIVE_UP_SECONDS:
                    del talk.pending[seq]
                elif talk.address:
                    self.sock.sendto(self.datagram(1, talk, peer_id, seq, text), talk.address)

    def run(self):
        last = time.monotonic()
        while True:
            try:
                data, source = self.sock.recvfrom(1500)
                with self.lock:
                    self.take(data, source)
            except socket.timeout:
                pass
            except OSError:
                return
            if time.monotonic() - last >= RETRY_SECONDS:
                last = time.monotonic()
                with self.lock:
                    self.resend()

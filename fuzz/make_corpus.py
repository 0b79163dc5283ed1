"""Writes the seed corpus of the signing fuzz targets into corpus/<target>/.

Run with Debian's /usr/bin/python3 (python3-ecdsa signs one seed). The output is
deterministic, so re-running it leaves the committed seeds unchanged.
"""
import hashlib
import os
import struct

from ecdsa import SECP256k1, SigningKey
from ecdsa.util import sigencode_string

HERE = os.path.dirname(os.path.abspath(__file__))


def varint(v):
    out = bytearray()
    v &= (1 << 64) - 1
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def text(num, value):
    value = value.encode() if isinstance(value, str) else value
    return varint(num << 3 | 2) + varint(len(value)) + value if value else b""


def integer(num, value):
    return varint(num << 3) + varint(value) if value else b""


def message(domain="d", purpose="p", chain="c", nonce="n", issued=300, expires=360,
            payload=b"\x01\x02", schema="zelko.message.v1"):
    return (text(1, schema) + text(2, domain) + text(3, purpose) + text(4, chain) +
            text(5, nonce) + integer(6, issued) + integer(7, expires) + text(8, payload))


def relay(target_type="cli_supervisor", sequence=7, lease=3, extra="{}"):
    return (text(1, "zelko.controller.relay-envelope.v1") + text(2, "req-1") +
            text(3, "user-42") + text(4, "device-7") + text(5, extra) + text(6, target_type) +
            text(7, "pairing-abc") + text(8, "supervisor.session.input") +
            integer(9, sequence) + integer(10, lease) + integer(11, 1_700_000_000) +
            integer(12, 1_700_000_060) +
            text(13, "sha256:" + hashlib.sha256(b"payload").hexdigest()))


UNKNOWN = (integer(20, 99) + varint(21 << 3 | 1) + bytes(8) + text(22, "x") +
           varint(23 << 3 | 3) + integer(1, 5) + varint(23 << 3 | 4) + varint(24 << 3 | 5) + bytes(4))


def verify_input(flags, envelope, now, signature, key):
    return (bytes([flags]) + struct.pack(">H", len(envelope)) + envelope +
            struct.pack(">q", now) + bytes([len(signature)]) + signature + key)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    t = "fuzz_parse_message_envelope"
    write(t, "worked_example", message())
    write(t, "unknown_fields", UNKNOWN + message() + UNKNOWN)
    write(t, "blank_domain", message(domain=" "))
    write(t, "repeated_fields", message() + text(2, "again") + integer(6, 301))
    write(t, "nested_groups", message() + varint(20 << 3 | 3) * 50 + varint(20 << 3 | 4) * 50)
    write(t, "truncated_length", message()[:-1])

    t = "fuzz_parse_relay_envelope"
    write(t, "request", relay())
    write(t, "expert_advisor", relay(target_type="dve_expert_advisor", lease=0, extra=""))
    write(t, "unknown_fields", UNKNOWN + relay() + text(9, "wrong wire type"))
    write(t, "large_sequence", relay(sequence=(1 << 64) - 1))

    t = "fuzz_verify_message"
    env = message(domain="zelko.controller", purpose="relay-request", chain="zelko-1",
                  nonce="req-1", issued=1_700_000_000, expires=1_700_000_060,
                  payload=relay())
    sk = SigningKey.from_secret_exponent(0x5C00000000000000000000000000000000000000000000000000000000002A,
                                         curve=SECP256k1)
    vk = sk.get_verifying_key()
    sig = sk.sign_digest_deterministic(hashlib.sha256(env).digest(), sigencode=sigencode_string,
                                       hashfunc=hashlib.sha256)
    write(t, "given_key_signed", verify_input(0x20 | 0x40, env, 0, sig, vk.to_string("compressed")))
    write(t, "given_uncompressed", verify_input(0x24, env, 1_700_000_030, sig,
                                                vk.to_string("uncompressed")))
    write(t, "fixed_key_signed", verify_input(0x01 | 0x04 | 0x08 | 0x20 | 0x40, env, 0, b"", b""))
    write(t, "fixed_hybrid_high_s", verify_input(0x03 | 0x04 | 0x08 | 0x10 | 0x20 | 0x40, env,
                                                 0, b"", b""))
    write(t, "expired", verify_input(0x21, env, 1_700_000_061, sig, b""))
    write(t, "short_signature", verify_input(0x61, env, 0, sig[:63], b""))


if __name__ == "__main__":
    main()

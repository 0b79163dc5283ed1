"""Cross-checks the signing library against implementations we did not write.

python3-protobuf encodes and decodes the envelopes through message types built at run
time; python3-ecdsa makes the signatures. The library is driven through the line
protocol of crosscheck_tool. Usage: crosscheck.py <path to signing_crosscheck_tool>
"""
import hashlib
import random
import subprocess
import sys
import unittest

from ecdsa import SECP256k1, SigningKey
from ecdsa.util import sigdecode_string, sigencode_string
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

TOOL = None
F = descriptor_pb2.FieldDescriptorProto

MESSAGE_FIELDS = [
    ("schema", 1, F.TYPE_STRING),
    ("domain", 2, F.TYPE_STRING),
    ("purpose", 3, F.TYPE_STRING),
    ("chain_id", 4, F.TYPE_STRING),
    ("nonce", 5, F.TYPE_STRING),
    ("issued_at", 6, F.TYPE_INT64),
    ("expires_at", 7, F.TYPE_INT64),
    ("payload", 8, F.TYPE_BYTES),
]
RELAY_FIELDS = [
    ("schema", 1, F.TYPE_STRING),
    ("request_id", 2, F.TYPE_STRING),
    ("user_subject", 3, F.TYPE_STRING),
    ("device_id", 4, F.TYPE_STRING),
    ("extra", 5, F.TYPE_STRING),
    ("target_type", 6, F.TYPE_STRING),
    ("target_id", 7, F.TYPE_STRING),
    ("capability", 8, F.TYPE_STRING),
    ("sequence", 9, F.TYPE_UINT64),
    ("lease_epoch", 10, F.TYPE_UINT64),
    ("issued_at", 11, F.TYPE_INT64),
    ("expires_at", 12, F.TYPE_INT64),
    ("payload_digest", 13, F.TYPE_STRING),
]
INTEGER_TYPES = (F.TYPE_INT64, F.TYPE_UINT64)
MESSAGE_SCHEMA = "zelko.message.v1"
RELAY_SCHEMA = "zelko.controller.relay-envelope.v1"
INT64_MAX = 2**63 - 1
UINT64_MAX = 2**64 - 1


def build_types():
    pool = descriptor_pool.DescriptorPool()
    proto3 = descriptor_pb2.FileDescriptorProto(
        name="crosscheck3.proto", package="crosscheck", syntax="proto3")
    for name, fields in (("MessageEnvelope", MESSAGE_FIELDS), ("RelayEnvelope", RELAY_FIELDS)):
        msg = proto3.message_type.add(name=name)
        for field_name, number, ftype in fields:
            msg.field.add(name=field_name, number=number, type=ftype, label=F.LABEL_OPTIONAL)
    pool.Add(proto3)
    # Fields the envelopes do not know, in every wire type, including a group.
    proto2 = descriptor_pb2.FileDescriptorProto(
        name="crosscheck2.proto", package="crosscheck", syntax="proto2")
    extras = proto2.message_type.add(name="Extras")
    group = extras.nested_type.add(name="Blob")
    group.field.add(name="inner", number=1, type=F.TYPE_STRING, label=F.LABEL_OPTIONAL)
    group.field.add(name="deep", number=2, type=F.TYPE_FIXED64, label=F.LABEL_OPTIONAL)
    for field_name, number, ftype in (("note", 20, F.TYPE_STRING), ("count", 21, F.TYPE_UINT64),
                                      ("f32", 22, F.TYPE_FIXED32), ("f64", 23, F.TYPE_FIXED64)):
        extras.field.add(name=field_name, number=number, type=ftype, label=F.LABEL_OPTIONAL)
    extras.field.add(name="blob", number=24, type=F.TYPE_GROUP, label=F.LABEL_OPTIONAL,
                     type_name=".crosscheck.Extras.Blob")
    # Known field numbers sent with another wire type: 7 (expires_at or target_id) as
    # fixed64, 9 (the relay's sequence) as text.
    extras.field.add(name="wrong7", number=7, type=F.TYPE_FIXED64, label=F.LABEL_OPTIONAL)
    extras.field.add(name="wrong9", number=9, type=F.TYPE_STRING, label=F.LABEL_OPTIONAL)
    pool.Add(proto2)
    factory = message_factory.MessageFactory(pool)

    def cls(name):
        desc = pool.FindMessageTypeByName("crosscheck." + name)
        if hasattr(message_factory, "GetMessageClass"):
            return message_factory.GetMessageClass(desc)
        return factory.GetPrototype(desc)

    return cls("MessageEnvelope"), cls("RelayEnvelope"), cls("Extras")


MessageEnvelope, RelayEnvelope, Extras = build_types()


def run_tool(lines):
    result = subprocess.run([TOOL], input="\n".join(lines) + "\n", capture_output=True,
                            text=True, check=True)
    out = result.stdout.splitlines()
    assert len(out) == len(lines), (len(out), len(lines))
    return out


def encode_words(values, fields):
    words = []
    for name, _, ftype in fields:
        value = values[name]
        if ftype in INTEGER_TYPES:
            words.append(f"{name}={value}")
        elif ftype == F.TYPE_BYTES:
            words.append(f"{name}={value.hex()}")
        else:
            words.append(f"{name}={value.encode('utf-8').hex()}")
    return " ".join(words)


def decode_words(line, fields):
    status, _, rest = line.partition(" ")
    if status != "ok":
        raise AssertionError("tool failed: " + bytes.fromhex(rest).decode("utf-8", "replace"))
    raw = dict(word.split("=", 1) for word in rest.split())
    values = {}
    for name, _, ftype in fields:
        if ftype in INTEGER_TYPES:
            values[name] = int(raw[name])
        elif ftype == F.TYPE_BYTES:
            values[name] = bytes.fromhex(raw[name])
        else:
            values[name] = bytes.fromhex(raw[name]).decode("utf-8")
    return values


def error_text(line):
    status, _, rest = line.partition(" ")
    assert status == "err", line
    return bytes.fromhex(rest).decode("utf-8")


ALPHABET = "abcXYZ019-_.:/ " + "\t" + "éß✓тест漢字🚀" + "\u00a0\u3000"


def random_text(rng, max_len=40):
    # Present: at least one character that is not white space; may be padded.
    core = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, max_len)))
    return rng.choice(["", " ", "\u3000"]) + rng.choice("aZ9✓") + core


def random_message(rng):
    issued = rng.choice([1, rng.randint(1, 2**31), rng.randint(1, INT64_MAX - 1)])
    return {
        "schema": rng.choice(["", MESSAGE_SCHEMA]),
        "domain": random_text(rng),
        "purpose": random_text(rng),
        "chain_id": random_text(rng),
        "nonce": random_text(rng, 300),
        "issued_at": issued,
        "expires_at": rng.choice([issued + 1, rng.randint(issued + 1, INT64_MAX)]),
        "payload": bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 2, 127, 128, 5000]))),
    }


def random_relay(rng):
    issued = rng.randint(1, INT64_MAX - 1)
    digest = "sha256:" + hashlib.sha256(rng.randbytes(16)).hexdigest()
    return {
        "schema": rng.choice(["", RELAY_SCHEMA]),
        "request_id": random_text(rng),
        "user_subject": random_text(rng),
        "device_id": random_text(rng),
        "extra": rng.choice(["", random_text(rng, 200)]),
        "target_type": rng.choice(["cli_supervisor", "dve_expert_advisor"]),
        "target_id": random_text(rng),
        "capability": random_text(rng),
        "sequence": rng.choice([1, 127, 128, rng.randint(1, UINT64_MAX), UINT64_MAX]),
        "lease_epoch": rng.choice([0, 1, rng.randint(0, UINT64_MAX)]),
        "issued_at": issued,
        "expires_at": rng.randint(issued + 1, INT64_MAX),
        "payload_digest": digest,
    }


def to_proto(cls, values, fields):
    msg = cls()
    for name, _, _ in fields:
        setattr(msg, name, values[name])
    return msg


def from_proto(msg, fields):
    return {name: getattr(msg, name) for name, _, _ in fields}


class EnvelopeCrossCheck(unittest.TestCase):
    CASES = [
        ("message", MessageEnvelope, MESSAGE_FIELDS, random_message, MESSAGE_SCHEMA),
        ("relay", RelayEnvelope, RELAY_FIELDS, random_relay, RELAY_SCHEMA),
    ]

    def test_our_bytes_are_protobufs_canonical_bytes(self):
        rng = random.Random(1)
        for kind, cls, fields, make, schema in self.CASES:
            envelopes = [make(rng) for _ in range(300)]
            out = run_tool([f"marshal-{kind} " + encode_words(e, fields) for e in envelopes])
            for values, line in zip(envelopes, out):
                with self.subTest(kind=kind, values=values):
                    status, _, hexbytes = line.partition(" ")
                    self.assertEqual(status, "ok", line)
                    ours = bytes.fromhex(hexbytes)
                    decoded = cls()
                    decoded.ParseFromString(ours)
                    expected = dict(values, schema=schema)
                    self.assertEqual(from_proto(decoded, fields), expected)
                    theirs = to_proto(cls, expected, fields).SerializeToString(deterministic=True)
                    self.assertEqual(ours.hex(), theirs.hex())

    def test_protobufs_bytes_decode_to_the_same_values(self):
        rng = random.Random(2)
        for kind, cls, fields, make, schema in self.CASES:
            envelopes = []
            inputs = []
            for i in range(300):
                values = dict(make(rng), schema=schema)
                data = to_proto(cls, values, fields).SerializeToString()
                if i % 2:
                    extras = Extras(note="unknown", count=rng.getrandbits(64), f32=7,
                                    f64=rng.getrandbits(64))
                    extras.blob.inner = "nested"
                    extras.blob.deep = 5
                    extras.wrong7 = rng.getrandbits(64)
                    extras.wrong9 = "a text where the relay has an integer"
                    extra_bytes = extras.SerializeToString()
                    data = extra_bytes + data if i % 4 == 1 else data + extra_bytes
                envelopes.append(values)
                inputs.append(data)
            out = run_tool([f"parse-{kind} {data.hex()}" for data in inputs])
            for values, line in zip(envelopes, out):
                with self.subTest(kind=kind, values=values):
                    self.assertEqual(decode_words(line, fields), values)

    def test_both_reject_truncated_lengths(self):
        values = dict(random_message(random.Random(3)), schema=MESSAGE_SCHEMA)
        data = to_proto(MessageEnvelope, values, MESSAGE_FIELDS).SerializeToString()
        # Cut inside the nonce text: a length that runs past the end.
        start = data.index(values["nonce"].encode("utf-8"))
        cut = data[:start + 1]
        with self.assertRaises(Exception):
            MessageEnvelope().ParseFromString(cut)
        (line,) = run_tool([f"parse-message {cut.hex()}"])
        self.assertEqual(error_text(line), "unexpected EOF")


def der_free_signature(sk, digest, high_s):
    """64-byte r|s over the digest, with s forced into the requested half."""
    n = SECP256k1.order
    r, s = sigdecode_string(sk.sign_digest(digest, sigencode=sigencode_string), n)
    if (s > n // 2) != high_s:
        s = n - s
    return sigencode_string(r, s, n)


class SignatureCrossCheck(unittest.TestCase):
    DOMAIN = "zelko.controller"
    PURPOSE = "relay-request"
    CHAIN = "zelko-test-1"

    def envelope(self, nonce, issued_at=1_700_000_000):
        msg = MessageEnvelope(schema=MESSAGE_SCHEMA, domain=self.DOMAIN, purpose=self.PURPOSE,
                              chain_id=self.CHAIN, nonce=nonce, issued_at=issued_at,
                              expires_at=issued_at + 60, payload=b"\x0a\x04relay")
        return msg.SerializeToString()

    def verify_line(self, envelope, signature, key, address="", nonce="n", now=1_700_000_030):
        return ("verify " + " ".join([
            f"envelope={envelope.hex()}", f"signature={signature.hex()}",
            f"public_key={key.hex()}", f"address={address.encode().hex()}", f"now={now}",
            f"domain={self.DOMAIN.encode().hex()}", f"purpose={self.PURPOSE.encode().hex()}",
            f"chain_id={self.CHAIN.encode().hex()}", f"nonce={nonce.encode().hex()}"]))

    def test_signatures_from_python_ecdsa_verify(self):
        lines, expected = [], []
        forms = ("compressed", "uncompressed", "hybrid")
        keys = [SigningKey.generate(curve=SECP256k1) for _ in range(12)]
        address_lines = [f"address public_key={sk.get_verifying_key().to_string(form).hex()}"
                         for sk in keys for form in forms]
        addresses = iter(run_tool(address_lines))
        for i, sk in enumerate(keys):
            vk = sk.get_verifying_key()
            nonce = f"nonce-{i}"
            env = self.envelope(nonce)
            digest = hashlib.sha256(env).digest()
            for form in forms:
                key = vk.to_string(form)
                status, _, address = next(addresses).partition(" ")
                self.assertEqual(status, "ok")
                self.assertEqual(len(address), 44)
                for high_s in (False, True):
                    sig = der_free_signature(sk, digest, high_s)
                    # The independent verifier agrees that the signature is valid.
                    self.assertTrue(vk.verify_digest(sig, digest, sigdecode=sigdecode_string))
                    lines.append(self.verify_line(env, sig, key, address, nonce))
                    expected.append("ok")
                    lines.append(self.verify_line(env, sig, key, "", nonce))
                    expected.append("ok")
                # Another message's signature, and another key's address.
                other = der_free_signature(sk, hashlib.sha256(self.envelope("x")).digest(), False)
                lines.append(self.verify_line(env, other, key, address, nonce))
                expected.append("signature verification failed")
                lines.append(self.verify_line(env, der_free_signature(sk, digest, False),
                                              key, "zelko1" + "q" * 38, nonce))
                expected.append("message address does not match public key")
        for line, want, got in zip(lines, expected, run_tool(lines)):
            with self.subTest(line=line[:80]):
                self.assertEqual(got if want == "ok" else error_text(got), want)

    def test_only_the_key_form_signed_for_matches_its_address(self):
        sk = SigningKey.generate(curve=SECP256k1)
        vk = sk.get_verifying_key()
        out = run_tool([f"address public_key={vk.to_string(f).hex()}"
                        for f in ("compressed", "uncompressed", "hybrid")])
        addresses = [line.split(" ", 1)[1] for line in out]
        self.assertEqual(len(set(addresses)), 3)
        for address in addresses:
            self.assertTrue(address.startswith("zelko1"))
            self.assertEqual(address, address.lower())


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=1)

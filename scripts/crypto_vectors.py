#!/usr/bin/python3
"""Known-answer values of the session cryptography, computed independently of our C++ code.

Uses Debian's python3-cryptography (run with /usr/bin/python3; a python3 from pyenv may lack it).
Writes tests/session/data/crypto_vectors.json, which the session crypto tests check against:

    /usr/bin/python3 scripts/crypto_vectors.py > tests/session/data/crypto_vectors.json

With --media it writes the media protocol's values instead (direction keys and first frames),
which the meeting tests check against:

    /usr/bin/python3 scripts/crypto_vectors.py --media > tests/meeting/data/media_vectors.json

Every value is derived from fixed inputs, so the output is the same on every run.
"""

import hashlib
import hmac
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

# The protocol's labels, written out here on their own so a typo on either side shows.
TRANSCRIPT_LABEL = b"Tessavue/transcript/v2"
SESSION_KEY_LABEL = b"Tessavue/session/v2"
MESSAGE_LABEL = b"Tessavue/v2"
HOST_COMMITMENT_LABEL = b"Tessavue/server/v2"
CLIENT_COMMITMENT_LABEL = b"Tessavue/client/v2"
HOST_PROOF_LABEL = b"Tessavue/host-proof/v2"
CLIENT_PROOF_LABEL = b"Tessavue/client-proof/v2"

P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551

# The media protocol's labels, likewise.
MEDIA_MESSAGE_LABEL = b"Tessavue/media/v1"
MEDIA_KEY_LABEL_PREFIX = b"Tessavue/media/v1/"
MAC_TO_PHONE = b"mac-to-phone"
PHONE_TO_MAC = b"phone-to-mac"

# A sequence number whose eight bytes all differ, so a byte-order fault in the nonce or the
# associated data cannot go unnoticed.
LATE_SEQUENCE = 0x0102030405060708


def derived(label: str, size: int = 32) -> bytes:
    return hashlib.sha256(label.encode()).digest()[:size]


def scalar(label: str) -> int:
    return int.from_bytes(derived(label), "big") % (P256_ORDER - 1) + 1


def public_bytes(private_key) -> bytes:
    return private_key.public_key().public_bytes(
        serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint
    )


def trusted_marker(trusted_id):
    return b"\x00" if trusted_id is None else b"\x01" + trusted_id


def seal(key: bytes, sequence: int, kind: int, body: bytes) -> bytes:
    s = sequence.to_bytes(8, "big")
    sealed = AESGCM(key).encrypt(b"\x00" * 4 + s, bytes([kind]) + body, MESSAGE_LABEL + s)
    return s + sealed


def frame(key: bytes, sequence: int, kind: int, body: bytes) -> dict:
    return {
        "sequence": str(sequence),
        "kind": kind,
        "body": body.hex(),
        "sealed": seal(key, sequence, kind, body).hex(),
    }


def make_case(name: str, host_nonce: bytes, client_nonce: bytes, trusted_id) -> dict:
    host_key = ec.derive_private_key(scalar("tessavue host scalar"), ec.SECP256R1())
    client_key = ec.derive_private_key(scalar("tessavue client scalar"), ec.SECP256R1())
    host_public = public_bytes(host_key)
    client_public = public_bytes(client_key)
    marker = trusted_marker(trusted_id)

    host_commitment = hashlib.sha256(
        HOST_COMMITMENT_LABEL + host_public + host_nonce + marker
    ).digest()
    client_commitment = hashlib.sha256(
        CLIENT_COMMITMENT_LABEL + client_public + client_nonce + marker
    ).digest()
    transcript = hashlib.sha256(
        TRANSCRIPT_LABEL + marker + client_public + host_public + client_nonce + host_nonce
    ).digest()

    shared = host_key.exchange(ec.ECDH(), client_key.public_key())
    assert shared == client_key.exchange(ec.ECDH(), host_key.public_key())
    material = HKDF(
        algorithm=hashes.SHA256(), length=68, salt=transcript, info=SESSION_KEY_LABEL
    ).derive(shared)
    client_to_host, host_to_client = material[0:32], material[32:64]
    code_word = int.from_bytes(material[64:68], "big")

    secret = derived("tessavue remembered secret")
    host_body = b'{"type":"pairRequired"}'
    client_body = b'{"type":"confirm","note":"more than one block"}'
    return {
        "name": name,
        "hostScalar": scalar("tessavue host scalar").to_bytes(32, "big").hex(),
        "clientScalar": scalar("tessavue client scalar").to_bytes(32, "big").hex(),
        "hostNonce": host_nonce.hex(),
        "clientNonce": client_nonce.hex(),
        "trustedId": None if trusted_id is None else trusted_id.hex(),
        "hostPublicKey": host_public.hex(),
        "clientPublicKey": client_public.hex(),
        "trustedMarker": marker.hex(),
        "hostCommitment": host_commitment.hex(),
        "clientCommitment": client_commitment.hex(),
        "sharedSecret": shared.hex(),
        "transcriptHash": transcript.hex(),
        "keyMaterial": material.hex(),
        "codeWord": code_word,
        "pairingCode": "%06u" % (code_word % 1_000_000),
        "hostFrames": [
            frame(host_to_client, 0, 1, host_body),
            frame(host_to_client, LATE_SEQUENCE, 3, b""),
        ],
        "clientFrames": [
            frame(client_to_host, 0, 1, client_body),
            frame(client_to_host, LATE_SEQUENCE, 1, b"{}"),
        ],
        "secret": secret.hex(),
        "hostProof": hmac.new(secret, HOST_PROOF_LABEL + transcript, hashlib.sha256).hexdigest(),
        "clientProof": hmac.new(
            secret, CLIENT_PROOF_LABEL + transcript, hashlib.sha256
        ).hexdigest(),
    }


def leading_zero_case(name: str, trusted_id) -> dict:
    """Varies the host nonce until the code word leaves fewer than six significant digits."""
    client_nonce = derived("tessavue client nonce")
    for attempt in range(10_000):
        host_nonce = derived("tessavue host nonce %d" % attempt)
        case = make_case(name, host_nonce, client_nonce, trusted_id)
        if case["codeWord"] % 1_000_000 < 100_000:
            return case
    raise SystemExit("no leading-zero code found")


def media_key(secret: bytes, server_nonce: bytes, client_nonce: bytes, direction: bytes) -> bytes:
    return HKDF(
        algorithm=hashes.SHA256(),
        length=32,
        salt=server_nonce + client_nonce,
        info=MEDIA_KEY_LABEL_PREFIX + direction,
    ).derive(secret)


def media_frame(key: bytes, sequence: int, kind: int, payload: bytes) -> dict:
    s = sequence.to_bytes(8, "big")
    sealed = AESGCM(key).encrypt(b"\x00" * 4 + s, bytes([kind]) + payload, MEDIA_MESSAGE_LABEL + s)
    return {
        "sequence": str(sequence),
        "type": kind,
        "payload": payload.hex(),
        "sealed": (s + sealed).hex(),
    }


def media_case(name: str, secret: bytes, server_nonce: bytes, client_nonce: bytes) -> dict:
    mac_to_phone = media_key(secret, server_nonce, client_nonce, MAC_TO_PHONE)
    phone_to_mac = media_key(secret, server_nonce, client_nonce, PHONE_TO_MAC)
    # Microphone samples and a camera access unit of recognisable bytes; the timestamps' eight
    # bytes all differ as well.
    samples = b"".join(v.to_bytes(2, "little", signed=True) for v in (0, 1, -1, 32767, -32768))
    annex_b = b"\x00\x00\x00\x01\x67\x42\x00\x1f\x00\x00\x00\x01\x65\x88"
    timestamp = (0x1122334455667788).to_bytes(8, "big")
    return {
        "name": name,
        "secret": secret.hex(),
        "serverNonce": server_nonce.hex(),
        "clientNonce": client_nonce.hex(),
        "macToPhoneKey": mac_to_phone.hex(),
        "phoneToMacKey": phone_to_mac.hex(),
        "hostFrames": [
            media_frame(mac_to_phone, 0, 1, b'{"type":"mediaAccepted"}'),
            media_frame(mac_to_phone, LATE_SEQUENCE, 4, timestamp + samples + samples),
        ],
        "phoneFrames": [
            media_frame(phone_to_mac, 0, 1, b'{"type":"mediaHello"}'),
            media_frame(phone_to_mac, 1, 4, timestamp + samples),
            media_frame(phone_to_mac, LATE_SEQUENCE, 5, b"\x14" + timestamp + annex_b),
        ],
    }


def media_main() -> None:
    secret = derived("tessavue media secret")
    server_nonce = derived("tessavue media server nonce")
    client_nonce = derived("tessavue media client nonce")
    cases = [
        media_case("meeting", secret, server_nonce, client_nonce),
        # The same nonces in the other order must give other keys.
        media_case("nonces swapped", secret, client_nonce, server_nonce),
    ]
    json.dump({"cases": cases}, sys.stdout, indent=2)
    sys.stdout.write("\n")


def main() -> None:
    trusted_id = derived("tessavue trusted identifier", 16)
    host_nonce = derived("tessavue host nonce")
    client_nonce = derived("tessavue client nonce")
    cases = [
        make_case("pairing", host_nonce, client_nonce, None),
        make_case("remembered", host_nonce, client_nonce, trusted_id),
        leading_zero_case("pairing, leading zeros", None),
        leading_zero_case("remembered, leading zeros", trusted_id),
    ]
    json.dump({"cases": cases}, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    if sys.argv[1:] == ["--media"]:
        media_main()
    else:
        main()

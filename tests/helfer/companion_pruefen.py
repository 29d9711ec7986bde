#!/usr/bin/python3
"""Checks what zib sent to the companion relay, with python3-cryptography as
an implementation of its own.

Reads one JSON object from standard input:
  secret     the pairing's signing secret (hex)
  key        the pairing's end-to-end key (hex)
  anfragen   [{"time": X-Zib-Time, "sig": X-Zib-Sig, "body": the body text}]
  texte      [text, ...]: texts whose SHA-256 is wanted
  schluessel the key again, for its unpadded Base64url form (optional)

Writes one JSON object:
  anfragen   per request {"sig_ok", "body" (parsed), "state", "push"}: the
             decrypted documents as text, null where the member is "" or
             missing, or {"fehler": why} where it does not decrypt
  sha256     the hex digests of `texte`
  base64url  the key's unpadded Base64url form
"""

import base64
import binascii
import json
import sys

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305


def signatur_ok(secret, zeit, body, sig):
    h = hmac.HMAC(secret, hashes.SHA256())
    h.update(zeit.encode("utf-8") + b"\n" + body.encode("utf-8"))
    try:
        h.verify(bytes.fromhex(sig))
        return True
    except (InvalidSignature, ValueError):
        return False


def entschluesseln(key, text):
    if text is None or text == "":
        return None
    try:
        roh = base64.b64decode(text.encode("ascii"), validate=True)
    except (binascii.Error, UnicodeEncodeError) as e:
        return {"fehler": "not Base64: " + str(e)}
    if base64.b64encode(roh).decode("ascii") != text:
        return {"fehler": "not the padded standard form"}
    if len(roh) < 28:
        return {"fehler": "shorter than nonce and tag"}
    try:
        klar = ChaCha20Poly1305(key).decrypt(roh[:12], roh[12:], None)
    except InvalidTag:
        return {"fehler": "the tag does not verify"}
    return klar.decode("utf-8")


def main():
    auftrag = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    secret = bytes.fromhex(auftrag.get("secret", ""))
    key = bytes.fromhex(auftrag.get("key", ""))
    aus = {"anfragen": [], "sha256": []}
    for a in auftrag.get("anfragen", []):
        body = json.loads(a["body"])
        eintrag = {"sig_ok": signatur_ok(secret, a["time"], a["body"], a["sig"]), "body": body}
        if isinstance(body, dict):
            eintrag["state"] = entschluesseln(key, body.get("state"))
            eintrag["push"] = entschluesseln(key, body.get("push"))
        aus["anfragen"].append(eintrag)
    for t in auftrag.get("texte", []):
        h = hashes.Hash(hashes.SHA256())
        h.update(t.encode("utf-8"))
        aus["sha256"].append(h.finalize().hex())
    if "schluessel" in auftrag:
        aus["base64url"] = base64.urlsafe_b64encode(bytes.fromhex(auftrag["schluessel"])).rstrip(b"=").decode("ascii")
    sys.stdout.write(json.dumps(aus))


if __name__ == "__main__":
    main()

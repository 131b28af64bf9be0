"""Reads the library's key files and PKCS#12 files with Python's cryptography,
as an outside program would.

  pkcs_reader.py friendly-name PKCS12_FILE PASSWORD
      prints the certificate's friendlyName (UTF-8)
  pkcs_reader.py key-size KEY_FILE PASSWORD_FILE
      decrypts the ENCRYPTED PRIVATE KEY block (PBES2: PBKDF2-HMAC-SHA1,
      AES-128-CBC) with the whole password and prints the key size; done by
      hand because PEM readers take passwords of at most 1023 bytes
"""
import base64
import sys

from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.serialization import pkcs12


def der_items(data):
    """The (tag, content) pairs of a DER sequence's content."""
    items, at = [], 0
    while at < len(data):
        tag, length = data[at], data[at + 1]
        at += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[at:at + count], "big")
            at += count
        items.append((tag, data[at:at + length]))
        at += length
    return items


def key_size(key_file, password_file):
    text = open(key_file, "rb").read().decode()
    body = text.split("-----BEGIN ENCRYPTED PRIVATE KEY-----")[1].split("-----END")[0]
    (_, info), = der_items(base64.b64decode(body))
    (_, algorithm), (_, encrypted) = der_items(info)
    _, (_, parameters) = der_items(algorithm)
    (_, kdf), (_, cipher) = der_items(parameters)
    _, (_, kdf_parameters) = der_items(kdf)
    (_, salt), (_, iterations) = der_items(kdf_parameters)
    _, (_, iv) = der_items(cipher)
    key = PBKDF2HMAC(hashes.SHA1(), 16, salt, int.from_bytes(iterations, "big")).derive(
        open(password_file, "rb").read())
    decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    padded = decryptor.update(encrypted) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    plain = unpadder.update(padded) + unpadder.finalize()
    return serialization.load_der_private_key(plain, None).key_size


def main():
    if sys.argv[1] == "friendly-name":
        bundle = pkcs12.load_pkcs12(open(sys.argv[2], "rb").read(), sys.argv[3].encode())
        sys.stdout.buffer.write(bundle.cert.friendly_name)
    elif sys.argv[1] == "key-size":
        print(key_size(sys.argv[2], sys.argv[3]))


main()

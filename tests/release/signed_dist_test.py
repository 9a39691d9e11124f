"""The signed release's dist/ against the unsigned one's: the same files and exactly the signing's
own besides, and no secret key material in any file; then copies of it with a file added or
taken away, or the throwaway key planted in each form gpg writes or reads it, which those
checks must fail. QUENDRAL_DIST names the unsigned release's dist/ folder, QUENDRAL_SIGNED_DIST
the signed one's (signed_release.py)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
import release_env  # noqa: E402
import signed_dist  # noqa: E402
from signed_dist import (  # noqa: E402
    AGENT_KEY, ARMOUR_LINE, ARMOURED, NUMBER, PACKET, PROTECTED, SUBKEY_PACKET)

UNSIGNED = release_env.dist()
SIGNED = release_env.signed_dist()
# signed_release.py's folder: the key it signed with and its passphrase.
SIGNING = os.path.dirname(os.path.dirname(SIGNED))
release_env.need({"gpg": "gnupg", "gpgconf": "gnupg", "gpg-connect-agent": "gnupg",
                  "openssl": "openssl"})


def setUpModule():
    with open(os.path.join(SIGNING, "passphrase")) as f:
        passphrase = f.read().rstrip("\n")
    Key.key = signed_dist.Throwaway(os.path.join(SIGNING, "release-key.asc"), passphrase)


class Key:
    """The throwaway key signed_release.py signed with, read once (setUpModule)."""
    key = None


class SignedDist(unittest.TestCase):
    def test_files_are_the_unsigned_ones_and_the_signings(self):
        self.assertEqual(([], []), signed_dist.file_list_differences(SIGNED, UNSIGNED),
                         "signing: (missing, extra) files of the signed dist/ against the "
                         "unsigned one's and the signatures, keys, sources and manifests")

    def test_no_secret_key_material(self):
        self.assertEqual({}, signed_dist.secret_material_in(SIGNED, Key.key.material),
                         "signing: the secret key reaches no file of dist/, in no form")


def old_format(tag, body):
    return bytes([0x80 | tag << 2 | 1]) + len(body).to_bytes(2, "big") + body


def new_format(tag, body):
    size = len(body)
    if size < 192:
        length = bytes([size])
    elif size < 8384:
        length = bytes([((size - 192) >> 8) + 192, (size - 192) & 0xFF])
    else:
        length = b"\xff" + size.to_bytes(4, "big")
    return bytes([0xC0 | tag]) + length + body


def relabelled(armoured, label):
    return armoured.replace(b"PGP PRIVATE KEY BLOCK", b"PGP %s BLOCK" % label)


def inserted(data, secret):
    middle = len(data) // 2
    return data[:middle] + secret + data[middle:]


class Planted(unittest.TestCase):
    """Copies of the signed dist/ with a fault planted: the checks above must find it, and it
    alone."""

    def planted(self, name, content=None):
        """A copy of the signed dist/ whose file name holds content, or lacks that file when
        content is None."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        copy = os.path.join(folder.name, "dist")
        shutil.copytree(SIGNED, copy)
        path = os.path.join(copy, name)
        if content is None:
            os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(content)
        return copy

    def test_a_file_added_or_missing_fails_the_list(self):
        digest = "0" * 64
        cases = [
            ("the exported secret key beside the packages", "release-key.asc",
             Key.key.armoured, ([], ["release-key.asc"])),
            ("a keyring among the digest-named repodata", "rpm/x86_64/repodata/%s-secring.gpg"
             % digest, Key.key.binary, ([], ["rpm/x86_64/repodata/DIGEST-secring.gpg"])),
            ("a second primary.xml.gz", "rpm/aarch64/repodata/%s-primary.xml.gz" % digest,
             b"", ([], ["rpm/aarch64/repodata/DIGEST-primary.xml.gz"])),
            ("a signature missing", "SHA256SUMS.asc", None, (["SHA256SUMS.asc"], [])),
            ("a manifest missing", "scoop/quendral.json", None, (["scoop/quendral.json"], [])),
        ]
        for what, name, content, differences in cases:
            with self.subTest(what):
                copy = self.planted(name, content)
                self.assertEqual(differences, signed_dist.file_list_differences(copy, UNSIGNED),
                                 "signing: %s: (missing, extra) files" % what)

    def test_each_form_of_the_secret_key_is_found(self):
        key = Key.key
        first = next(signed_dist.packets(key.binary))
        after_first = key.binary[first[0] + len(old_format(5, first[2])):]
        self.assertEqual(old_format(5, first[2]) + after_first, key.binary,
                         "gpg's binary export starts with an old-format secret-key packet")
        pem = subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519"],
                             stdout=subprocess.PIPE, check=True, timeout=60).stdout
        keyring = "apt/quendral-archive-keyring.gpg"
        with open(os.path.join(SIGNED, keyring), "rb") as f:
            public_keyring = f.read()
        with open(os.path.join(SIGNED, "scoop/quendral.json"), "rb") as f:
            manifest = f.read()
        numbers = [secret for kind, secret in key.material if kind == NUMBER]
        protected = [secret for kind, secret in key.material if kind == PROTECTED]
        armour_lines = b"\n".join(line for kind, line in key.material if kind == ARMOUR_LINE)
        # Each form, the file it is planted in (in place of what it held), and what must be
        # found in it.
        cases = [
            ("armoured, as gpg exports it", "rpm/RPM-GPG-KEY-quendral", key.armoured, ARMOURED),
            ("a PEM private key", "rpm/RPM-GPG-KEY-quendral", pem, ARMOURED),
            ("armoured under a public key's label", "rpm/RPM-GPG-KEY-quendral",
             relabelled(key.armoured, b"PUBLIC KEY"), PACKET),
            ("binary, old packet format", keyring, key.binary, PACKET),
            ("binary, new packet format", keyring, new_format(5, first[2]) + after_first,
             PACKET),
            ("a secret subkey after the public key, old format", keyring,
             public_keyring + old_format(7, first[2]), SUBKEY_PACKET),
            ("a secret subkey after the public key, new format", keyring,
             public_keyring + new_format(7, first[2]), SUBKEY_PACKET),
            ("in a compressed packet after the public key", keyring,
             public_keyring + new_format(8, b"\x02" + zlib.compress(key.binary)), PACKET),
            ("unprotected, binary", keyring, key.unprotected, NUMBER),
            ("gpg-agent's key file", "SHA256SUMS.asc", key.agent_key, AGENT_KEY),
            ("a secret number amid a manifest", "scoop/quendral.json",
             inserted(manifest, numbers[-1]), NUMBER),
            ("the protected secret out of its packet", "scoop/quendral.json",
             inserted(manifest, protected[0]), PROTECTED),
            ("the armour's lines without their label", "scoop/quendral.json",
             inserted(manifest, armour_lines), ARMOUR_LINE),
        ]
        for what, name, content, kind in cases:
            with self.subTest(what):
                found = signed_dist.secret_material_in(self.planted(name, content), key.material)
                self.assertEqual([name], sorted(found), "signing: %s in %s is found there, "
                                 "and nothing elsewhere: %r" % (what, name, found))
                self.assertIn(kind, [finding.kind for finding in found[name]],
                              "signing: %s in %s" % (what, name))


if __name__ == "__main__":
    harness.main()

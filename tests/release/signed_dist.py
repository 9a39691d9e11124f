"""What a signed release's dist/ may hold beyond the unsigned one's, and the OpenPGP secret key
material none of its files may hold, in any form gpg writes it or could read it back from."""
import base64
import bz2
import collections
import os
import re
import shutil
import subprocess
import tempfile
import zlib

import gpg_keys
import release_env

ARCHITECTURES = ("x86_64", "aarch64")
SIGNATURES = ["apt/dists/stable/InRelease", "apt/dists/stable/Release.gpg", "SHA256SUMS.asc"] \
    + ["rpm/%s/repodata/repomd.xml.asc" % rpm for rpm in ARCHITECTURES]
KEYS = ["apt/quendral-archive-keyring.gpg", "rpm/RPM-GPG-KEY-quendral"]
SOURCES = ["apt/quendral.sources", "rpm/quendral.repo"]
WINGET = "winget/manifests/z/Zemblor/Quendral/%s/" % release_env.VERSION
MANIFESTS = [WINGET + "Zemblor.Quendral" + kind + ".yaml"
             for kind in ("", ".installer", ".locale.en-US")] + ["scoop/quendral.json"]
# A signed release for a download URL is the unsigned one plus exactly these: whatever else
# the release comes to hold must be in both, so that nothing of the signing slips in beside it.
SIGNED_ADDS = SIGNATURES + KEYS + SOURCES + MANIFESTS
# createrepo_c names each metadata file by its digest, which the signed .rpm changes.
DIGEST_NAMED = re.compile(r"^(rpm/[^/]+/repodata/)[0-9a-f]{64}-")


def _comparable(name):
    return DIGEST_NAMED.sub(r"\1DIGEST-", name)


def file_list_differences(signed, unsigned):
    """(missing, extra): the files the signed dist/ lacks, and those it holds beyond the
    unsigned one's and SIGNED_ADDS, by their paths from dist/ (digests in repodata names as
    DIGEST)."""
    expected = collections.Counter(_comparable(name) for name in release_env.files(unsigned))
    expected.update(SIGNED_ADDS)
    found = collections.Counter(_comparable(name) for name in release_env.files(signed))
    return sorted((expected - found).elements()), sorted((found - expected).elements())


# The OpenPGP packet tags defined so far: what a parser takes for a packet at all.
KNOWN_TAGS = set(range(1, 15)) | set(range(17, 22)) | set(range(60, 64))
SECRET_KEY, SECRET_SUBKEY, COMPRESSED = 5, 7, 8
Finding = collections.namedtuple("Finding", "kind where")
ARMOURED = "armoured private key"
PACKET = "secret-key packet"
SUBKEY_PACKET = "secret-subkey packet"
AGENT_KEY = "gpg-agent private key"
NUMBER = "the throwaway key's secret number"
PROTECTED = "the throwaway key's protected secret"
ARMOUR_LINE = "a line of the throwaway key's armoured secret"

# OpenPGP's armour and PEM's (PKCS#8, PKCS#1, OpenSSH...) for private keys alike.
ARMOURED_PRIVATE = re.compile(rb"-----BEGIN [A-Z0-9 ]*PRIVATE KEY[A-Z ]*-----")
ARMOUR_BLOCK = re.compile(rb"-----BEGIN PGP ([A-Z0-9 ,/]+)-----\r?\n(.*?)-----END PGP \1-----",
                          re.DOTALL)
# gpg-agent's own key files (private-keys-v1.d), as S-expressions: advanced, or canonical with
# each atom's length before it.
AGENT_PRIVATE = re.compile(rb"(\(|\d+:)(protected-)?private-key\b")


def _new_length(data, at):
    """A new-format body length at data[at]: (length, header bytes, partial), None if cut."""
    if at >= len(data):
        return None
    first = data[at]
    if first < 192:
        return first, 1, False
    if first < 224:
        return None if at + 1 >= len(data) else (((first - 192) << 8) + data[at + 1] + 192, 2,
                                                 False)
    if first == 255:
        return None if at + 5 > len(data) else (int.from_bytes(data[at + 1:at + 5], "big"), 5,
                                                False)
    return 1 << (first & 0x1F), 1, True


def packets(data):
    """(offset, tag, body) of each packet a parser reads from the start of data, old and new
    formats, until what follows is no whole packet of a known tag."""
    at = 0
    while at < len(data):
        ctb = data[at]
        if not ctb & 0x80:
            return
        tag = ctb & 0x3F if ctb & 0x40 else (ctb >> 2) & 0x0F
        if tag not in KNOWN_TAGS:
            return
        if ctb & 0x40:
            body, pos = b"", at + 1
            while True:
                length = _new_length(data, pos)
                if length is None or pos + length[1] + length[0] > len(data):
                    return
                size, header, partial = length
                body += data[pos + header:pos + header + size]
                pos += header + size
                if not partial:
                    break
        else:
            kind = ctb & 3
            if kind == 3:  # indeterminate: to the end
                body, pos = data[at + 1:], len(data)
            else:
                size = 1 << kind
                length = int.from_bytes(data[at + 1:at + 1 + size], "big")
                pos = at + 1 + size + length
                if at + 1 + size > len(data) or pos > len(data):
                    return
                body = data[at + 1 + size:pos]
        yield at, tag, body
        at = pos


def _inflate(body):
    """The packets a compressed packet holds, as gpg --import reads them; b"" if unreadable."""
    try:
        if body[:1] == b"\x01":
            return zlib.decompress(body[1:], -15)
        if body[:1] == b"\x02":
            return zlib.decompress(body[1:])
        if body[:1] == b"\x03":
            return bz2.decompress(body[1:])
    except (zlib.error, OSError, ValueError):
        pass
    return b""


def _secret_packets(data, where):
    found = []
    for offset, tag, body in packets(data):
        if tag in (SECRET_KEY, SECRET_SUBKEY):
            found.append(Finding(PACKET if tag == SECRET_KEY else SUBKEY_PACKET,
                                 "%sbyte %d" % (where, offset)))
        elif tag == COMPRESSED:
            found += _secret_packets(_inflate(body), "%scompressed packet at byte %d, "
                                     % (where, offset))
    return found


def dearmour(block):
    """The bytes an armoured block's body holds (its header lines and checksum left out)."""
    lines = block.decode("ascii", "replace").splitlines()
    if "" in (line.strip() for line in lines):
        lines = lines[[line.strip() for line in lines].index("") + 1:]
    text = "".join(line.strip() for line in lines if not re.match(r"^=[A-Za-z0-9+/]{4}$",
                                                                     line.strip()))
    try:
        return base64.b64decode(text + "=" * (-len(text) % 4))
    except ValueError:
        return b""


def findings(data, material=()):
    """What of a secret key data holds: armour, secret-key packets where a packet parser reads
    them (the file's start, inside compressed packets), gpg-agent key files, and any (kind,
    bytes) of material anywhere; in the file as it is and in each of its armoured blocks."""
    found = [Finding(ARMOURED, "byte %d" % match.start())
             for match in ARMOURED_PRIVATE.finditer(data)]
    found += [Finding(AGENT_KEY, "byte %d" % match.start())
              for match in AGENT_PRIVATE.finditer(data)]
    views = [("", data)] + [("the armoured %s at byte %d, " % (match.group(1).decode(),
                                                                match.start()),
                             dearmour(match.group(2))) for match in ARMOUR_BLOCK.finditer(data)]
    for where, view in views:
        found += _secret_packets(view, where)
        # The first of each kind: one armour line found means the others are likely there.
        for kind in dict.fromkeys(kind for kind, _ in material):
            hits = [view.find(secret) for of, secret in material if of == kind]
            if max(hits) >= 0:
                found.append(Finding(kind, "%sbyte %d" % (where, min(at for at in hits
                                                                     if at >= 0))))
    return found


def secret_material_in(folder, material=()):
    """Each file under folder that holds secret key material: its path from folder, to its
    findings."""
    found = {}
    for name in release_env.files(folder):
        with open(os.path.join(folder, name), "rb") as f:
            held = findings(f.read(), material)
        if held:
            found[name] = held
    return found


def _gpg(home, *arguments, stdin=b"", passphrase=None):
    command = ["gpg", "--homedir", home, "--batch", "--no-tty", "--pinentry-mode", "loopback"]
    if passphrase is not None:
        command += ["--passphrase", passphrase]
    done = subprocess.run(command + list(arguments), input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("gpg %s failed: %s" % (" ".join(arguments),
                                                  done.stderr.decode(errors="replace")))
    return done.stdout


def _secret_parts(data, public):
    """(offset in data, secret part) of each secret packet of data: its body past the public
    key packet's body it starts with."""
    publics = [body for _, tag, body in packets(public) if tag in (6, 14)]
    parts = []
    for offset, tag, body in packets(data):
        if tag in (SECRET_KEY, SECRET_SUBKEY):
            head = next((key for key in publics if body.startswith(key)), None)
            if head is None:
                raise RuntimeError("a secret key packet with no public key packet to match")
            # The header's length: what lies between the packet's start and its body.
            start = offset + data[offset:].index(body)
            parts.append((start + len(head), body[len(head):]))
    return parts


def _numbers(part):
    """The multiprecision integers of an unprotected secret part (usage octet 0, then MPIs,
    then a two-octet checksum)."""
    numbers, at = [], 1
    while at + 2 < len(part) - 2:
        size = (int.from_bytes(part[at:at + 2], "big") + 7) // 8
        numbers.append(part[at + 2:at + 2 + size])
        at += 2 + size
    return numbers


class Throwaway:
    """A throwaway secret key's material, as a file holds it: key is its armoured export,
    passphrase its passphrase. material: (kind, bytes) for findings(); agent_key: the key as
    gpg-agent stores it; binary, unprotected: gpg's binary exports, protected as in key and
    with the passphrase removed; public: the binary public key."""

    def __init__(self, key, passphrase):
        with open(key, "rb") as f:
            armoured = f.read()
        self.armoured = armoured
        self.binary = dearmour(ARMOUR_BLOCK.search(armoured).group(2))
        home = tempfile.mkdtemp(prefix="gnupg-")
        try:
            _gpg(home, "--import", key, passphrase=passphrase)
            self.public = _gpg(home, "--export")
            keys = os.path.join(home, "private-keys-v1.d")
            with open(os.path.join(keys, sorted(os.listdir(keys))[0]), "rb") as f:
                self.agent_key = f.read()
            # A new agent, which has no passphrase cached and so asks for the old one first.
            gpg_keys.stop_agent(home)
            fingerprint = re.search(rb"^fpr:+([0-9A-F]+):", _gpg(
                home, "--list-secret-keys", "--with-colons"), re.MULTILINE).group(1).decode()
            # The old passphrase, then an empty new one, as the prompts come.
            _gpg(home, "--command-fd", "0", "--passwd", fingerprint,
                 stdin=(passphrase + "\n\n\n").encode())
            self.unprotected = _gpg(home, "--export-secret-keys", passphrase="")
        finally:
            gpg_keys.stop_agent(home)
            shutil.rmtree(home, ignore_errors=True)
        protected = _secret_parts(self.binary, self.public)
        material = [(PROTECTED, part) for _, part in protected]
        for _, part in _secret_parts(self.unprotected, self.public):
            material += [(NUMBER, number) for number in _numbers(part)]
        # The armour's lines that encode nothing but secret bytes: 48 bytes a line, as gpg
        # writes it, so a copy of the file without its header is found too.
        body = armoured.split(b"\n\n", 1)[1].splitlines()
        for index, line in enumerate(body):
            if len(line) == 64 and any(start <= 48 * index and 48 * (index + 1) <= start
                                       + len(part) for start, part in protected):
                material.append((ARMOUR_LINE, line))
        missing = {PROTECTED, NUMBER, ARMOUR_LINE} - {kind for kind, _ in material}
        if missing:
            raise RuntimeError("%s: none of %s read from it" % (key, ", ".join(sorted(missing))))
        self.material = material

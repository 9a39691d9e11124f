"""What the reader's tests put in the place of a host's programs and resolver: stand-in programs
in a folder of the test's own, and a resolver whose answers the test gives."""
import os
import shutil
import socket
import sys
import tempfile
import unittest
from unittest import mock

# The reader as the checkout holds it; the products carry copies of it (packaging/copy_reader.py).
READER = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if READER not in sys.path:
    sys.path.insert(0, READER)


def write(folder, name, text, mode=0o755):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def gone(pid_file):
    """Whether the process whose PID the file holds has ended (and been reaped, or is a
    zombie that nothing runs any more)."""
    with open(pid_file) as f:
        pid = int(f.read())
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def on_path(self, **programs):
        """A PATH of this folder only, with these stand-in programs ({name: script})."""
        for name, script in programs.items():
            write(self.folder, name, script)
        patch = mock.patch.dict(os.environ, {"PATH": self.folder})
        patch.start()
        self.addCleanup(patch.stop)


def resolver(forward, reverse, asked=None):
    """Stand-ins for gethostbyname_ex and gethostbyaddr answering from forward ({name bytes:
    entry}) and reverse ({address: name}), each noting what it was asked in asked."""
    asked = [] if asked is None else asked

    def by_name(name):
        asked.append(name)
        if name not in forward:
            raise socket.gaierror(-2, "Name or service not known")
        return forward[name]

    def by_address(address):
        asked.append(address)
        if address not in reverse:
            raise socket.herror(1, "Unknown host")
        if isinstance(reverse[address], BaseException):
            raise reverse[address]
        return reverse[address], [], [address]

    return (mock.patch.object(socket, "gethostbyname_ex", side_effect=by_name),
            mock.patch.object(socket, "gethostbyaddr", side_effect=by_address))

"""A machine's own folders made writable and throwaway: a tmpfs, and on it the upper layers of
overlays over those folders. Called inside a mount namespace that the caller made private, so
that whatever is written there vanishes with the namespace and never reaches the machine."""
import os
import subprocess


def mount(*arguments):
    """mount(8) with these arguments; a failure raises with what mount said."""
    done = subprocess.run(["mount", *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    if done.returncode != 0:
        raise RuntimeError("mount %s failed: %s" % (" ".join(arguments), done.stdout.decode()))


def overlay(folder, paths, source, size):
    """Mounts a tmpfs of this size on folder, then overlays each of paths with its upper layer
    on that tmpfs; source names every mount, as findmnt shows it."""
    mount("-t", "tmpfs", "-o", "size=%s,mode=755" % size, source, folder)
    for path in paths:
        upper = os.path.join(folder, path.strip("/"), "upper")
        work = os.path.join(folder, path.strip("/"), "work")
        os.makedirs(upper)
        os.makedirs(work)
        mount("-t", "overlay", source, "-o",
              "lowerdir=%s,upperdir=%s,workdir=%s" % (path, upper, work), path)

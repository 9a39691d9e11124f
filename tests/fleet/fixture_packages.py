"""Packages the fleet tier's hosts start with, built by the test from the release's own: quendral
of another version (.deb and .rpm, the release's binary inside), and the one package an
RPM-family host's database holds, which provides what the release's .rpm requires of the C
library, the shell and Python (which the host has, from Debian), and the release version dnf
reads."""
import os
import re
import shutil
import subprocess

BASE_RECIPE = """Name: fleet-host-base
Version: 1
Release: 1
Summary: The C library and release of a simulated RPM-family host
License: none
BuildArch: noarch
Provides: libc.so.6()(64bit)
Provides: libc.so.6(GLIBC_2.2.5)(64bit)
Provides: libc.so.6(GLIBC_2.3.4)(64bit)
Provides: libc.so.6(GLIBC_2.4)(64bit)
Provides: libc.so.6(GLIBC_2.34)(64bit)
Provides: rtld(GNU_HASH)
Provides: system-release(releasever) = 9
Provides: python3
Provides: /bin/sh
%description
What the fleet tier's RPM-family hosts have in place of the C library, shell and Python
packages.
%files
"""

QUENDRAL_RECIPE = """Name: quendral
Version: %(version)s
Release: 1
Summary: quendral of another version, for the fleet tier
License: none
%%global debug_package %%{nil}
%%global __strip /bin/true
%%description
The release's program under another version.
%%install
install -D -m 0755 %(binary)s %%{buildroot}/usr/bin/quendral
%%files
/usr/bin/quendral
"""


def _run(command, **options):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=300, **options)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command),
                                              done.stdout.decode(errors="replace")))


def _rpmbuild(recipe_text, name, folder):
    top = os.path.join(folder, "rpmbuild-" + name)
    os.makedirs(top)
    recipe = os.path.join(top, name + ".spec")
    with open(recipe, "w") as f:
        f.write(recipe_text)
    _run(["rpmbuild", "--quiet", "-bb", "--define", "_topdir " + top,
          "--define", "_rpmdir " + folder, "--define", "_build_name_fmt %{NAME}-%{VERSION}-"
          "%{RELEASE}.%{ARCH}.rpm", recipe])
    shutil.rmtree(top)


def base_rpm(folder):
    """The RPM-family host's one package, as a file in folder."""
    _rpmbuild(BASE_RECIPE, "fleet-host-base", folder)
    return os.path.join(folder, "fleet-host-base-1-1.noarch.rpm")


def quendral_deb(release_deb, version, folder):
    """The release's .deb under another version."""
    tree = os.path.join(folder, "deb-" + version)
    _run(["dpkg-deb", "-R", release_deb, tree])
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as f:
        text = f.read()
    with open(control, "w") as f:
        f.write(re.sub(r"(?m)^Version: .*$", "Version: " + version, text))
    arch = re.search(r"(?m)^Architecture: (.*)$", text).group(1)
    path = os.path.join(folder, "quendral_%s_%s.deb" % (version, arch))
    _run(["dpkg-deb", "--root-owner-group", "--build", tree, path])
    shutil.rmtree(tree)
    return path


def quendral_rpm(release_deb, version, folder):
    """The release's program as an .rpm of another version (x86_64)."""
    tree = os.path.join(folder, "bin-" + version)
    _run(["dpkg-deb", "-x", release_deb, tree])
    _rpmbuild(QUENDRAL_RECIPE % {"version": version,
                               "binary": os.path.join(tree, "usr", "bin", "quendral")},
              "quendral-" + version, folder)
    shutil.rmtree(tree)
    return os.path.join(folder, "quendral-%s-1.x86_64.rpm" % version)

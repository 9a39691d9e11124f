"""Makes the release the repository and manifest tests look at: a clean clone's, signed with a
throwaway OpenPGP key made here (with a passphrase, given through its file) and published
under release_env.DOWNLOAD_URL. signed_release.py CLONE OUT: clones CLONE into OUT/clone,
whose dist/ it then holds; the key, its public half and the passphrase stay in OUT."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import gpg_keys  # noqa: E402
import release_env  # noqa: E402

PASSPHRASE = "throwaway passphrase"


def main():
    source, out = (os.path.abspath(argument) for argument in sys.argv[1:])
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    key = gpg_keys.make_key(out, "release-key", PASSPHRASE)
    pass_file = os.path.join(out, "passphrase")
    with open(pass_file, "w") as f:
        f.write(PASSPHRASE + "\n")
    clone = os.path.join(out, "clone")
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", source, clone], check=True,
                   timeout=120)
    # Its own scratch folder, so that what the release leaves behind there can be seen.
    scratch = os.path.join(out, "tmp")
    os.makedirs(scratch)
    env = dict(os.environ, QUENDRAL_GPG_KEY=key, QUENDRAL_GPG_PASS_FILE=pass_file,
               QUENDRAL_DOWNLOAD_URL=release_env.DOWNLOAD_URL, TMPDIR=scratch)
    print("== signed release in %s (OpenPGP key, URL %s)" % (clone, release_env.DOWNLOAD_URL),
          flush=True)
    started = time.monotonic()
    done = subprocess.run(["bash", "packaging/release.sh"], cwd=clone, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1200)
    print("== took %.0f s" % (time.monotonic() - started))
    if done.returncode != 0:
        sys.exit("signed release failed:\n" + done.stdout.decode(errors="replace"))


if __name__ == "__main__":
    main()

"""What each host of the fleet audit needs before quendral can run there, from its probe's
answer: the release's package where quendral is missing or older, chosen by the package chooser
(module_utils/quendral_packages), or why it cannot run."""
from ansible_collections.zemblor.quendral.plugins.module_utils import quendral_packages as packages
from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_reader import (
    records as reading)


def failure_text(result):
    """What Ansible says of a task that did not run to its end on a host."""
    said = result.get("msg") or result.get("module_stderr") or result.get("stderr") or ""
    return str(said).strip() or "no reason given"


def checked_answer(result, names):
    """A host's checked answer from the probe, or (status, reason) when there is none to
    read."""
    if not isinstance(result, dict):
        return ("unparsed", "the host's answer is not what the audit asked for: a %s"
                % type(result).__name__)
    if result.get("unreachable"):
        return ("unreachable", failure_text(result))
    if result.get("failed") or "runs" not in result:
        return ("missing", "looking for quendral failed: %s" % failure_text(result))
    try:
        # The package facts are the chooser's to check, the runs the reader's.
        answer = packages.checked_facts(result)
        answer["runs"] = reading.checked_runs(result["runs"], names if answer["path"] else None)
    except (ValueError, reading.BadAnswer) as error:
        return ("unparsed", "the host's answer is not what the audit asked for: %s" % error)
    return answer


def quendral_plan(facts, files, package_dir=""):
    """What quendral needs on a host of these package facts ({"path", "family", "arch",
    "version", "error"}, checked): {"action": "install", "package", "version", "installed"},
    {"action": "run"} or {"action": "missing", "reason"}. files: the release's files."""
    family, arch, installed = facts["family"], facts["arch"], facts["version"]
    best = (packages.newest("quendral", family, arch, files)
            if family and not facts["error"] else None)
    if best and (not facts["path"] or installed):
        if packages.older(family, installed, best[1]):
            return {"action": "install", "package": best[0], "version": best[1],
                    "installed": installed or None}
    if facts["path"]:
        return {"action": "run"}
    if facts["error"]:
        reason = "quendral is not installed, and %s" % facts["error"]
    elif not family:
        reason = ("quendral is not installed, and this host has %s: install it by your own"
                  " means" % packages.NO_FAMILY)
    elif not package_dir:
        reason = "quendral is not installed and no quendral_package_dir was given"
    else:
        reason = "quendral is not installed and %s holds no %s" % (
            package_dir, packages.wanted("quendral", family, arch))
    return {"action": "missing", "reason": reason}


def plan(result, names, files, package_dir=""):
    """What a host needs: {"action": "run" | "install" | "missing" | "unparsed" |
    "unreachable", and for an install the "package" and its "version", otherwise the
    "reason"}. result: the probe's result on the host; files: the release's files at the top
    of package_dir (any others are left alone)."""
    answer = checked_answer(result, names)
    if isinstance(answer, tuple):
        return {"action": answer[0], "reason": answer[1]}
    return quendral_plan(answer, files, package_dir)


def plans(answers, names, files, package_dir=""):
    """{host: plan} for each host's probe result ({host: result})."""
    return {host: plan(result, names, files, package_dir) for host, result in answers.items()}

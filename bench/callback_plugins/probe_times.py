"""A callback for the fleet benchmark: quendral's own run time on every host, summed from the
answers of the per-host step (the probe module's, or the same program's through the command
module), written as one number to the file QUENDRAL_BENCH_TIMES names. ansible-core brings no
callback that writes results as data, and this one needs nothing else."""
import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "probe_times"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self.seconds = 0.0

    def v2_runner_on_ok(self, result):
        answer = result._result
        if "runs" not in answer and answer.get("stdout", "").startswith("{"):
            answer = json.loads(answer["stdout"])
        for run in answer.get("runs") or []:
            self.seconds += run.get("seconds") or 0.0

    def v2_playbook_on_stats(self, stats):
        with open(os.environ["QUENDRAL_BENCH_TIMES"], "w") as f:
            f.write("%f\n" % self.seconds)

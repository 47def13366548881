"""End-to-end checks of `run_from_py` as a user drives it, for faults the other suites missed.

Every call that gets past the argument check runs in a child interpreter (see conftest.py).
"""

from conftest import MINIMAL_CONFIG, minimal_config_with, run_child

LONG_CONFIG = minimal_config_with(("equilibration_steps = 10", "equilibration_steps = 100000000"),
                                  ("temperatures = [100.0, 200.0]", "temperatures = [100.0]"))


def test_ctrl_c_ends_a_process_forked_after_a_run(tmp_path):
    # A worker forked after a first run (multiprocessing's fork start method) inherits the
    # handler without the watcher thread; its own run must still end with status 2 on SIGINT,
    # not go on sweeping after its parent has exited.
    script = f"""
        import signal, time
        assert attempt({MINIMAL_CONFIG!r}) is None
        pid = os.fork()
        if pid == 0:
            attempt({LONG_CONFIG!r})
            os._exit(0)
        time.sleep(0.5)
        os.kill(pid, signal.SIGINT)
        deadline = time.monotonic() + 10
        status = None
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            status = None
        report(None if status is None else os.waitstatus_to_exitcode(status))
    """
    child = run_child(script, tmp_path)
    assert child.returncode == 0, child.stderr
    assert child.reports == [2]

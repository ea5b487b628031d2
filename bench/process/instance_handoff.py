#!/usr/bin/env python3
"""Time from a later start of the program until the running instance has emitted instanceMessage.

Starts bench_process_instance as the running instance, then starts it again RUNS times with an
"--open-uri=" argument and measures, for each start, the time from process creation until the first
instance reports the received arguments on its standard output. Prints median, minimum and maximum.
Usage: instance_handoff.py <build>/bin/bench_process_instance [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    helper = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ)
        env.pop("QT_MESSAGE_PATTERN", None)
        env["QT_QPA_PLATFORM"] = "offscreen"
        for name, folder in (("TMPDIR", "tmp"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                             ("XDG_RUNTIME_DIR", "runtime"), ("HOME", "home")):
            os.makedirs(os.path.join(root, folder), mode=0o700)
            env[name] = os.path.join(root, folder)

        master = subprocess.Popen([helper], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if not master.stdout.readline().startswith("master "):
            sys.exit("the first instance did not start")
        times = []
        for run in range(runs):
            start = time.perf_counter()
            later = subprocess.Popen([helper, "--open-uri=bench:%d" % run], env=env, stdout=subprocess.DEVNULL)
            for line in master.stdout:
                if line.startswith("message "):
                    break
            times.append((time.perf_counter() - start) * 1000)
            if later.wait() != 0:
                sys.exit("a later start ended with %d" % later.returncode)
        master.stdin.write("quit\n")
        master.stdin.flush()
        master.wait()

    print("instance hand-off over %d starts: median %.1f ms, min %.1f ms, max %.1f ms"
          % (runs, statistics.median(times), min(times), max(times)))


if __name__ == "__main__":
    main()

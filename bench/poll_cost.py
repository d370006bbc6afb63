#!/usr/bin/python3
"""What one poll costs in CPU time, the module and all its children together, against real
inhibitor clients and mocked sources (python3-dbusmock, the templates of tests/sources/), side
by side with a shell widget that lists logind's locks every five seconds, and beside the floor
that the fixed command line allows: `ruby --disable-gems -e 1`; and the module's own part beside
what a thread that only runs the report costs (bench/spawn_floor.cpp).

Two sessions run at once, one with 2 and one with 30 gnome-session-inhibit clients (each on a
session bus and with a runtime folder of its own, both beside one mocked logind), and every case
is measured in turns with the others, so that a machine that speeds up or slows down during the
run moves them all alike. It prints, for each session, the median CPU time (user + system) of the report
(Lumox.rb with its collector, measured with wait4 over RUNS runs), the module's own CPU per
poll (its threads' run time over POLLS polls of a copy of the release bundle, both copies
running at once), their sum, the shell widget's and the floor's, and the ratios: the whole poll
to the floor, and the module's own part of the whole.

Usage: bench/poll_cost.py BUNDLE [RUNS] [POLLS]   (scripts/measure-poll builds and runs it)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import dbusmock

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
templates = os.path.join(root, "tests/sources/templates")
sys.path.insert(0, os.path.join(root, "tests/support"))
from bundle_copy import copy_bundle  # noqa: E402

bundle = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
polls = int(sys.argv[3]) if len(sys.argv) > 3 else 8
WIDGET = "systemd-inhibit --list --no-pager --no-legend | awk '{print $1, $5}'"
SESSIONS = (2, 30)


def cpu_ms(argv, env):
    """CPU time of one run of argv and everything it waited for, in milliseconds."""
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed")
    return (usage.ru_utime + usage.ru_stime) * 1000


def thread_ns(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
        except OSError:
            pass
    return total


# bench/spawn_floor.cpp, built beside the bundle with -DLUMOX_BENCH=ON (scripts/measure-poll).
SPAWN_FLOOR = os.path.join(os.path.dirname(os.path.abspath(bundle)), "bench/lumox_spawn_floor")


def modules_ms_per_poll(copies, alone):
    """Each module's own CPU per poll (its children excluded), after its first poll, with all
    of them running at once; and, beside them, what running the report `alone` (copy and
    environment) costs a thread that does nothing else, or None without the tool."""
    log = open(os.devnull, "w")
    processes = [subprocess.Popen([os.path.join(copy, "Contents/MacOS/Lumox")], env=env,
                                  stdout=log, stderr=log) for copy, env in copies]
    floor = None
    if os.access(SPAWN_FLOOR, os.X_OK):
        copy, env = alone
        floor = subprocess.Popen([SPAWN_FLOOR, str(polls), "5", "/usr/bin/ruby",
                                  os.path.join(copy, "Contents/Resources/Lumox.rb")], env=env,
                                 stdout=subprocess.PIPE, stderr=log, text=True)
    time.sleep(2.5)  # started, first poll done
    start = [thread_ns(p.pid) for p in processes]
    time.sleep(5.0 * polls)
    spent = [thread_ns(p.pid) - s for p, s in zip(processes, start)]
    for p in processes:
        p.terminate()
        p.wait()
    alone_ms = tuple(float(f) for f in floor.communicate()[0].split()) if floor else None
    return [ns / polls / 1e6 for ns in spent], alone_ms


class Sources(dbusmock.DBusTestCase):
    pass


def session_bus():
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--print-address=1"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    return daemon, daemon.stdout.readline().strip()


def measure(sessions):
    """{n: (report median, module per poll)}, {n: the report's median without the collector
    extension}, the widget's median and the floor's, the cases in turns.
    `sessions` gives each number of inhibitors its bundle copy and environment."""
    report = {n: [] for n in SESSIONS}
    fallback = {n: [] for n in SESSIONS}
    widget, floor = [], []
    scripts = {n: os.path.join(copy, "Contents/Resources/Lumox.rb")
               for n, (copy, _) in sessions.items()}
    # The same bundle without the collector extension: the report in Ruby with the program.
    fallbacks = {n: os.path.join(os.path.dirname(copy), "fallback", "Lumox.app")
                 for n, (copy, _) in sessions.items()}
    for n, copy in fallbacks.items():
        shutil.copytree(sessions[n][0], copy)
        os.remove(os.path.join(copy, "Contents/MacOS/lumox_collect.so"))
    fallback_scripts = {n: os.path.join(copy, "Contents/Resources/Lumox.rb")
                        for n, copy in fallbacks.items()}
    envs = {n: env for n, (_, env) in sessions.items()}
    for n in SESSIONS:  # warms the page cache, and checks that each session is what it says
        outs = [subprocess.run(["/usr/bin/ruby", script], env=envs[n], capture_output=True,
                               text=True).stdout for script in (scripts[n], fallback_scripts[n])]
        rows = outs[0].count(" <- ")
        # Each client holds off sleep and the display's sleep; the other session's manager
        # holds a logind lock for its own clients.
        if rows != 2 * n + 1 or outs[1] != outs[0]:
            sys.exit(f"the session with {n} inhibitors reports {rows} rows:\n{outs[0]}\n"
                     f"and without the extension:\n{outs[1]}")
    for _ in range(runs):
        for n in SESSIONS:
            report[n].append(cpu_ms(["/usr/bin/ruby", scripts[n]], envs[n]))
            fallback[n].append(cpu_ms(["/usr/bin/ruby", fallback_scripts[n]], envs[n]))
        widget.append(cpu_ms(["/bin/sh", "-c", WIDGET], envs[SESSIONS[0]]))
        floor.append(cpu_ms(["/usr/bin/ruby", "--disable-gems", "-e", "1"], envs[SESSIONS[0]]))
    own, alone = modules_ms_per_poll([sessions[n] for n in SESSIONS], sessions[SESSIONS[0]])
    return ({n: (statistics.median(report[n]), ms) for n, ms in zip(SESSIONS, own)},
            {n: statistics.median(fallback[n]) for n in SESSIONS},
            statistics.median(widget), statistics.median(floor), alone)


def main():
    os.environ["PYTHONPATH"] = templates
    Sources.start_system_bus()
    work = tempfile.mkdtemp(prefix="lumox-bench-")
    children = []
    try:
        children.append(Sources.spawn_server_template(
            os.path.join(templates, "logind_callers.py"), {}, stdout=subprocess.DEVNULL,
            system_bus=True)[0])
        with open(os.path.join(bundle, "Contents/Resources/Lumox.rb")) as f:
            script_text = f.read()
        sessions = {}
        for n in SESSIONS:
            daemon, address = session_bus()
            children.append(daemon)
            # A runtime folder of its own, as a desktop session has: the collector keeps what
            # the session manager's inhibitors answered there.
            runtime = os.path.join(work, f"runtime{n}")
            os.mkdir(runtime, 0o700)
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, XDG_DATA_DIRS=work,
                       XDG_DATA_HOME=work, XDG_CONFIG_HOME=work, XDG_CURRENT_DESKTOP="GNOME",
                       XDG_RUNTIME_DIR=runtime)
            children.append(subprocess.Popen(
                [sys.executable, "-m", "dbusmock", "--template",
                 os.path.join(templates, "gnome_session.py")], env=env,
                stdout=subprocess.DEVNULL))
            time.sleep(1.0)
            for i in range(n):
                children.append(subprocess.Popen(
                    ["gnome-session-inhibit", "--app-id", f"org.example.App{i}", "--reason",
                     f"Reason {i}", "--inhibit", "suspend:idle", "--inhibit-only"], env=env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            directory = os.path.join(work, f"session{n}")
            os.mkdir(directory)
            sessions[n] = (copy_bundle(bundle, directory, script_text), env)
        time.sleep(1.5)
        cases, fallback, shell, floor, alone = measure(sessions)
    finally:
        for child in reversed(children):
            child.kill()
            child.wait()
        Sources.tearDownClass()
        shutil.rmtree(work)

    whole = {n: report + own for n, (report, own) in cases.items()}
    print(f"{'inhibitors':>10}  {'report':>8}  {'module':>8}  {'whole poll':>10}  "
          f"{'shell widget':>12}  {'poll / widget':>13}  {'poll / floor':>12}  "
          f"{'module share':>12}")
    for n, (report, own) in cases.items():
        print(f"{n:>10}  {report:>6.1f}ms  {own:>6.2f}ms  {whole[n]:>8.1f}ms  {shell:>10.1f}ms  "
              f"{whole[n] / shell:>12.2f}x  {whole[n] / floor:>11.2f}x  "
              f"{100 * own / whole[n]:>11.1f}%")
    print(f"floor (ruby --disable-gems -e 1): {floor:.1f} ms")
    for n, report in fallback.items():
        print(f"without the collector extension (the report in Ruby, the program), {n} "
              f"inhibitors: report {report:.1f} ms, whole poll {report + cases[n][1]:.1f} ms, "
              f"{(report + cases[n][1]) / floor:.2f}x the floor")
    if alone is not None:
        # The round as the module's figure counts it (the thread's every moment between two
        # polls: waking, the child, letting go of it), and the child alone, launch to reap.
        round_ms, child_ms = alone
        print(f"running the report alone, a thread starting, reading and reaping it and nothing "
              f"else: {round_ms:.2f} ms a round, waking included "
              f"({100 * round_ms / whole[SESSIONS[0]]:.1f} % of the whole poll with "
              f"{SESSIONS[0]} inhibitors); {child_ms:.2f} ms from the launch to the reap")
        for n, (_, own) in cases.items():
            print(f"the module's own part with {n} inhibitors: {own / round_ms:.2f} times the "
                  f"whole round, {own / child_ms:.2f} times the launch to the reap")
    print(f"30 inhibitors above 2: {whole[30] - whole[2]:+.1f} ms "
          f"({100 * (whole[30] / whole[2] - 1):+.1f} %; medians of {runs} runs in turns; each "
          f"module over {polls} polls, both at once)")


main()

#!/usr/bin/python3
"""What one poll costs in CPU time, the module and all its children together, against real
inhibitor clients and mocked sources (python3-dbusmock, the templates of tests/sources/), side
by side with a shell widget that lists logind's locks every five seconds.

For each case it prints the median CPU time (user + system) of the report (Lumox.rb with its
collector, measured with wait4 over RUNS runs), the module's own CPU per poll (its threads'
run time over several polls of the real release module), their sum, and the shell widget's.

Usage: bench/poll_cost.py BUNDLE [RUNS]   (scripts/measure-poll builds and runs it)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import dbusmock

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
templates = os.path.join(root, "tests/sources/templates")
bundle = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
script = os.path.join(bundle, "Contents/Resources/Lumox.rb")
module = os.path.join(bundle, "Contents/MacOS/Lumox")
WIDGET = "systemd-inhibit --list --no-pager --no-legend | awk '{print $1, $5}'"


def cpu_ms(argv, env):
    """CPU time of one run of argv and everything it waited for, in milliseconds."""
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed")
    return (usage.ru_utime + usage.ru_stime) * 1000


def median_ms(argv, env):
    cpu_ms(argv, env)  # warm the page cache
    return statistics.median(cpu_ms(argv, env) for _ in range(runs))


def thread_ns(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
        except OSError:
            pass
    return total


def module_ms_per_poll(env, polls=4):
    """The module's own CPU per poll (its children excluded), after its first poll."""
    log = open(os.devnull, "w")
    process = subprocess.Popen([module], env=env, stdout=log, stderr=log)
    time.sleep(2.5)  # started, first poll done
    start = thread_ns(process.pid)
    time.sleep(5.0 * polls)
    spent = thread_ns(process.pid) - start
    process.terminate()
    process.wait()
    return spent / polls / 1e6


class Sources(dbusmock.DBusTestCase):
    pass


def main():
    os.environ["PYTHONPATH"] = templates
    Sources.start_system_bus()
    Sources.start_session_bus()
    servers = [Sources.spawn_server_template(os.path.join(templates, name + ".py"), {},
                                             stdout=subprocess.DEVNULL, system_bus=system)[0]
               for name, system in [("logind_callers", True), ("gnome_session", False)]]
    data = tempfile.mkdtemp(prefix="lumox-bench-")
    env = dict(os.environ, XDG_DATA_DIRS=data, XDG_DATA_HOME=data,
               XDG_CONFIG_HOME=data, XDG_CURRENT_DESKTOP="GNOME")
    clients = []

    def inhibitors(n):
        while len(clients) < n:
            i = len(clients)
            clients.append(subprocess.Popen(
                ["gnome-session-inhibit", "--app-id", f"org.example.App{i}", "--reason",
                 f"Reason {i}", "--inhibit", "suspend:idle", "--inhibit-only"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1.0)

    rows = []
    for n in (2, 30):
        inhibitors(n)
        report = median_ms(["/usr/bin/ruby", script], env)
        own = module_ms_per_poll(env)
        widget = median_ms(["/bin/sh", "-c", WIDGET], env)
        rows.append((n, report, own, widget))

    for client in clients:
        client.kill()
    for server in reversed(servers):
        server.terminate()
    print(f"{'inhibitors':>10}  {'report':>8}  {'module':>8}  {'whole poll':>10}  "
          f"{'shell widget':>12}  {'poll / widget':>13}")
    for n, report, own, widget in rows:
        whole = report + own
        print(f"{n:>10}  {report:>6.1f}ms  {own:>6.2f}ms  {whole:>8.1f}ms  {widget:>10.1f}ms  "
              f"{whole / widget:>12.2f}x")
    print(f"30 inhibitors above 2: {rows[1][1] + rows[1][2] - rows[0][1] - rows[0][2]:+.1f} ms "
          f"(median of {runs} runs each; module over 4 polls)")


main()

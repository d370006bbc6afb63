#!/usr/bin/python3
"""What each host costs with many rows: the real module (a copy of the built bundle with a
fixture report) on a private session bus with 10 rows, others with 2,000 and 20,000 rows, and
beside each the real hosts: lumox-tray (registered at a StatusNotifierWatcher stand-in that, as a
panel does, reads the menu's layout and the tooltip whenever the tray says they changed),
`lumox-host --waybar`, `--line`, `--model`, the live screen in a 24x80 pseudo-terminal, and the
floor under them all: a process that only takes each notification off the bus with GDBus. A
session of 4,000 rows of 4 KiB reasons (past what one notification carries) runs
`lumox-host --waybar` alone. The first row's reason changes every poll, so every view has
something new to show each time; a last session of 2,000 rows that stay the same runs every
host too.

Each host's CPU is the time its threads ran, summed from /proc/PID/task/*/schedstat (in
nanoseconds: the clock ticks of /proc/PID/stat are too coarse for a millisecond a poll), read
midway between polls, over POLLS polls after the first two; the tray's is also read from one
second to four seconds after each poll, which is its CPU a second while idle between polls, and
its CPU per poll is the rest. All sessions run at once, so that a machine that slows down moves
them alike. It prints one table: each host at 10, 2,000 and 20,000 rows, the ratios to 10 rows,
and the targets (at most 3 times at 2,000 rows, 10 times at 20,000).

Usage: /usr/bin/python3 bench/hosts_cost.py BUILD_DIR [POLLS]   (a Release build)
"""
import fcntl
import os
import pty
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

from gi.repository import Gio, GLib

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests/support"))
from buses import PrivateBus  # noqa: E402
from bundle_copy import copy_bundle  # noqa: E402
from panel_stand_in import PanelStandIn  # noqa: E402

build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else sys.exit(__doc__)
polls = int(sys.argv[2]) if len(sys.argv) > 2 else 12
HOST = os.path.join(build, "host/lumox-host")
TRAY = os.path.join(build, "tray/lumox-tray")
BUNDLE = os.path.join(build, "Lumox.app")
WARM_UP = 2  # polls before measuring: the first model, icons looked up, buffers grown
MIDWAY, IDLE_FROM, IDLE_TO = 2.5, 1.0, 4.0  # seconds after a poll's notification

def report(rows, reason_bytes, changing=True):
    """A report of `rows` rows, system and display rows in turn, whose first reason changes
    every poll (or stays, unless `changing`)."""
    reason = "r" * reason_bytes
    first = "poll #{Time.now.to_i}" if changing else "always"
    return (f'rows = ["Clock <- prevents Sleep ({first})"]\n'
            f'{rows - 1}.times {{ |i| rows << "App#{{i}} <- prevents '
            f'#{{i.odd? ? "Display Sleep" : "Sleep"}} (#{{i}} {reason})" }}\n'
            'print "head\\n___\\n" + rows.map { |r| r + ".\\n" }.join + "___\\n"\n')


# The floor under every host: a process that takes each notification off the bus through GDBus,
# as the hosts do, and does nothing with it.
FLOOR = """
import sys
from gi.repository import Gio, GLib
bus = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
    | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
bus.signal_subscribe(None, "qelo.DistributedNotificationCenter", "Notification", None,
                     "qelo.LumoxGotdata", 0, lambda *a: None)
GLib.MainLoop().run()
"""


def cpu_ns(pid):
    """The time the threads of `pid` have run, in nanoseconds."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total


def drain(fd):
    """Reads a host's output as it comes, so that it never waits on a full pipe."""
    def run():
        try:
            while os.read(fd, 65536):
                pass
        except OSError:
            pass
    threading.Thread(target=run, daemon=True).start()


class Session:
    """One private bus, one module and the hosts beside it; CPU read after each poll."""

    def __init__(self, directory, rows, reason_bytes, hosts, changing=True):
        self.rows = rows
        os.makedirs(directory)
        self.bus = PrivateBus()
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                        DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(directory, "none"),
                        XDG_CURRENT_DESKTOP="", XDG_CONFIG_HOME=directory,
                        XDG_DATA_HOME=directory, XDG_DATA_DIRS=directory)
        self.connection = Gio.DBusConnection.new_for_address_sync(
            self.bus.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.processes, self.extra = {}, []
        self.poll_times, self.samples = [], {}  # samples[(poll, moment)] = {host: ns}
        if "tray" in hosts:
            self.panel = PanelStandIn(self.connection, read_at_once=True)
        bundle = copy_bundle(BUNDLE, directory, report(rows, reason_bytes, changing))
        null = subprocess.DEVNULL
        self.module = subprocess.Popen([os.path.join(bundle, "Contents/MacOS/Lumox")],
                                       env=self.env, stdout=null, stderr=null)
        for name in hosts:
            self.processes[name] = self.start(name)
        self.connection.signal_subscribe(None, "qelo.DistributedNotificationCenter",
                                         "Notification", None, "qelo.LumoxGotdata", 0,
                                         lambda *a: self.polled())

    def start(self, name):
        null = subprocess.DEVNULL
        if name == "tray":
            return subprocess.Popen([TRAY, "--no-start"], env=self.env, stdout=null, stderr=null)
        if name == "floor":
            return subprocess.Popen([sys.executable, "-c", FLOOR, self.bus.address], env=self.env,
                                    stdout=null, stderr=null)
        if name == "live":
            controller, terminal = pty.openpty()
            fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            process = subprocess.Popen([HOST], env=self.env, stdin=terminal, stdout=terminal,
                                       stderr=null)
            os.close(terminal)
            drain(controller)
            return process
        # --model reads its commands on its input and ends when that closes: it stays open.
        process = subprocess.Popen([HOST, "--" + name], env=self.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=null)
        drain(process.stdout.fileno())
        self.extra.append(process)
        return process

    def polled(self):
        poll = len(self.poll_times)
        self.poll_times.append(time.monotonic())
        for moment in (IDLE_FROM, MIDWAY, IDLE_TO):
            GLib.timeout_add(int(moment * 1000), self.sample, poll, moment)

    def sample(self, poll, moment):
        self.samples[(poll, moment)] = (time.monotonic(),
                                        {name: cpu_ns(p.pid)
                                         for name, p in self.processes.items()})
        return GLib.SOURCE_REMOVE

    def done(self):
        return (WARM_UP + polls, MIDWAY) in self.samples and \
            (WARM_UP + polls - 1, IDLE_TO) in self.samples

    def figures(self):
        """Per host, ms of CPU per poll; for the tray also ms a second while idle."""
        first, last = WARM_UP, WARM_UP + polls
        out = {}
        for name in self.processes:
            ns = self.samples[(last, MIDWAY)][1][name] - self.samples[(first, MIDWAY)][1][name]
            out[name] = ns / 1e6 / polls
        if "tray" in self.processes:
            idle_ns = idle_seconds = 0
            for poll in range(first, last):
                (t0, a), (t1, b) = self.samples[(poll, IDLE_FROM)], self.samples[(poll, IDLE_TO)]
                idle_ns += b["tray"] - a["tray"]
                idle_seconds += t1 - t0
            idle = idle_ns / 1e6 / idle_seconds
            interval = (self.poll_times[last] - self.poll_times[first]) / polls
            out["tray idle"] = idle
            out["tray"] -= idle * interval  # the poll's own part
        return out

    def stop(self):
        for process in [*self.processes.values(), self.module]:
            process.terminate()
        for process in [*self.processes.values(), self.module]:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for process in self.extra:
            process.stdin.close()
        self.bus.stop()


# What each row of the table measures, and its own target beside the ratios'.
VIEWS = [
    ("tray idle", "lumox-tray, ms a second between polls", "≤ 3 ms/s"),
    ("tray", "lumox-tray, ms a poll", ""),
    ("waybar", "lumox-host --waybar, ms a poll", "≤ 10 ms at 2,000"),
    ("line", "lumox-host --line, ms a poll", ""),
    ("model", "lumox-host --model, ms a poll", ""),
    ("live", "live screen 24x80, ms a poll", ""),
    ("floor", "the floor: GDBus alone, ms a poll", ""),
]
RATIO_TARGETS = {2000: 3, 20000: 10}  # at most this many times the cost at 10 rows


def ratio(figure, base):
    return figure / base if base > 0 else float("inf")


def main():
    for path in (HOST, TRAY, BUNDLE):
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: build the Release build first")
    directory = tempfile.mkdtemp(prefix="lumox-hosts-cost-")
    hosts = ["tray", "waybar", "line", "model", "live", "floor"]
    sessions = []
    # Each module's bundle identifier comes from its folder's name: one of this run's own, so that
    # two runs side by side do not ask each other's modules to quit.
    run = os.path.basename(directory)
    try:
        # 20,000 rows of short reasons make a notification of some 5 MB, well within the 16 MiB
        # one carries; the 4,000 of 4 KiB do not fit, and the module sends the first of them.
        sessions = [Session(os.path.join(directory, run + "-few"), 10, 16, hosts),
                    Session(os.path.join(directory, run + "-many"), 2000, 16, hosts),
                    Session(os.path.join(directory, run + "-most"), 20000, 16, hosts),
                    Session(os.path.join(directory, run + "-huge"), 4000, 4096, ["waybar"]),
                    Session(os.path.join(directory, run + "-same"), 2000, 16, hosts,
                            changing=False)]
        context = GLib.MainContext.default()
        # A module of many rows on a busy machine may poll late: each poll waits for the last.
        deadline = time.monotonic() + 10 * (WARM_UP + polls) + 120
        while not all(s.done() for s in sessions):
            if time.monotonic() > deadline:
                sys.exit("the modules did not poll in time: " + ", ".join(
                    f"{s.rows} rows polled {len(s.poll_times)} times" for s in sessions))
            context.iteration(True)
        few, many, most, huge, same = (s.figures() for s in sessions)
    finally:
        for session in sessions:
            session.stop()
        shutil.rmtree(directory, True)

    print(f"CPU of each host (its threads' run time), over {polls} polls, Release build")
    print("(the first row's reason changes every poll; 'the same': 2,000 rows that stay)")
    print(f"{'':40} {'10 rows':>8} {'2,000':>8} {'ratio':>6} {'20,000':>8} {'ratio':>6} "
          f"{'the same':>9}   targets")
    for key, label, target in VIEWS:
        r2, r20 = ratio(many[key], few[key]), ratio(most[key], few[key])
        hosts_own = key not in ("tray idle", "floor")
        targets = ", ".join(filter(None, [target, "ratios ≤ 3 and ≤ 10" if hosts_own else ""]))
        flags = "" if not hosts_own or (r2 <= RATIO_TARGETS[2000] and
                                        r20 <= RATIO_TARGETS[20000]) else "   over"
        print(f"{label:40} {few[key]:8.2f} {many[key]:8.2f} {r2:6.2f} {most[key]:8.2f} "
              f"{r20:6.2f} {same[key]:9.2f}   {targets}{flags}")
    print(f"{'lumox-host --waybar, 4,000 rows of 4 KiB':40} {'':8} {huge['waybar']:8.2f} "
          f"{'':6} {'':8} {'':6} {'':9}   ≤ 10 ms")


if __name__ == "__main__":
    main()

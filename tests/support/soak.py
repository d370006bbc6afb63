"""The tray and the history's recorder fed a day of polls in minutes: the real lumox-tray
(registered at a StatusNotifierWatcher stand-in that, as a panel does, reads the menu's layout
and the tooltip whenever the tray says they changed) and the real recorder (`lumox-host
--record`, its store in a folder of its own) on a private session bus, fed by the module's own
report path and notification (lumox_fast_module) without the five seconds between polls. The
report has 30 rows, system and display rows in turn, and every poll gives one row a reason it
never had, as inhibitors that say what they do would: each poll changes the menu, the tooltip and
the record. At each checkpoint (a number of polls) the hosts' resident memory is read, once their
work has settled."""
import os
import subprocess
import time

from gi.repository import Gio, GLib

from buses import PrivateBus
from bundle_copy import copy_bundle
from panel_stand_in import PanelStandIn

# 30 rows; the poll's own number, from a file beside the report, gives row 1 a new reason.
REPORT = """count = File.join(__dir__, "polls")
n = (File.read(count).to_i rescue 0) + 1
File.write(count, n.to_s)
rows = ["Clock <- prevents Sleep (alarm #{n})"]
29.times { |i| rows << "App#{i} <- prevents #{i.odd? ? 'Display Sleep' : 'Sleep'} (task #{i})" }
print "head\\n___\\n" + rows.map { |r| r + ".\\n" }.join + "___\\n"
"""
def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class Soak:
    def __init__(self, build, fast_module, directory, checkpoints):
        self.bus = PrivateBus()
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                        DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(directory, "none"),
                        XDG_CURRENT_DESKTOP="", XDG_CONFIG_HOME=directory,
                        XDG_STATE_HOME=os.path.join(directory, "state"),
                        XDG_DATA_HOME=directory, XDG_DATA_DIRS=directory)
        self.connection = Gio.DBusConnection.new_for_address_sync(
            self.bus.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.panel = PanelStandIn(self.connection)
        null = subprocess.DEVNULL
        self.hosts = {
            "lumox-tray": subprocess.Popen([os.path.join(build, "tray/lumox-tray"), "--no-start"],
                                           env=self.env, stdout=null, stderr=null),
            "the recorder": subprocess.Popen([os.path.join(build, "host/lumox-host"), "--record"],
                                             env=self.env, stdout=null, stderr=null),
        }
        self.wait(lambda: self.panel.item, 10)
        time.sleep(1)  # the recorder's observer on the bus
        bundle = copy_bundle(os.path.join(build, "Lumox.app"), directory, REPORT)
        self.module = subprocess.Popen(
            [fast_module, bundle]
            + [str(c) for c in checkpoints], env=self.env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True)

    def wait(self, done, seconds):
        context = GLib.MainContext.default()
        deadline = time.monotonic() + seconds
        while not done() and time.monotonic() < deadline:
            context.iteration(False) or time.sleep(0.01)

    def settle(self):
        """Serves the panel's reads until every host has been idle for half a second."""
        context = GLib.MainContext.default()
        last, quiet_since = None, time.monotonic()
        while time.monotonic() - quiet_since < 0.5:
            while context.iteration(False):
                pass
            now = {name: cpu_ticks(p.pid) for name, p in self.hosts.items()}
            if now != last:
                last, quiet_since = now, time.monotonic()
            time.sleep(0.05)

    def checkpoint(self):
        """Serves the panel until the module reaches its next checkpoint; then the memory."""
        fd = self.module.stdout.fileno()
        os.set_blocking(fd, False)
        context = GLib.MainContext.default()
        line = ""
        while not line.endswith("\n"):
            while context.iteration(False):
                pass
            try:
                line += os.read(fd, 64).decode()
            except BlockingIOError:
                time.sleep(0.002)
        self.settle()
        sample = {name: resident_kib(p.pid) for name, p in self.hosts.items()}
        self.module.stdin.write("\n")
        self.module.stdin.flush()
        return int(line.split()[1]), sample

    def end(self):
        self.module.wait(10)
        for process in self.hosts.values():
            process.terminate()
            process.wait(10)
        self.bus.stop()

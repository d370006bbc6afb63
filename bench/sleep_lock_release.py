#!/usr/bin/python3
"""How soon the recorder lets go of its sleep delay lock once logind says the machine is going to
sleep: the real recorder (`lumox-host --record`) on private session and system buses, logind from
python3-dbusmock's template (and UPower's, on battery, which the recorder reads before it lets go),
whose Inhibit hands out one end of a pipe and drops the lock from
ListInhibitors as soon as that end is closed. Each round sends PrepareForSleep(true) and times
until the lock is gone (ListInhibitors asked every millisecond), then PrepareForSleep(false) and
waits for the lock to be taken again. It prints the median and the longest of ROUNDS rounds,
and the target beside them.

Usage: /usr/bin/python3 bench/sleep_lock_release.py HOST [ROUNDS]   (a Release build's lumox-host)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import dbusmock

MANAGER = 'org.freedesktop.login1.Manager'
MOCK = 'org.freedesktop.DBus.Mock'
TARGET_MS = 100


class Bench(dbusmock.DBusTestCase):
    pass


def lumox_locks(login1):
    return [lock for lock in login1.ListInhibitors(dbus_interface=MANAGER) if lock[1] == 'Lumox']


def until(condition, within):
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        if condition():
            return time.monotonic()
        time.sleep(0.001)
    raise SystemExit('the recorder never did it')


def main():
    host = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    Bench.start_system_bus()
    Bench.start_session_bus()
    logind, _ = Bench.spawn_server_template('logind', {}, stdout=subprocess.DEVNULL)
    upower, _ = Bench.spawn_server_template('upower', {'OnBattery': True},
                                            stdout=subprocess.DEVNULL)
    state = tempfile.mkdtemp(prefix='lumox-lock-bench-')
    recorder = subprocess.Popen([host, '--record'], env=dict(os.environ, XDG_STATE_HOME=state),
                                stderr=subprocess.DEVNULL)
    try:
        login1 = Bench.get_dbus(system_bus=True).get_object('org.freedesktop.login1',
                                                            '/org/freedesktop/login1')
        until(lambda: lumox_locks(login1), 20)
        times = []
        for _ in range(rounds):
            sent = time.monotonic()
            login1.EmitSignal(MANAGER, 'PrepareForSleep', 'b', [True], dbus_interface=MOCK)
            gone = until(lambda: not lumox_locks(login1), 5)
            times.append((gone - sent) * 1000)
            login1.EmitSignal(MANAGER, 'PrepareForSleep', 'b', [False], dbus_interface=MOCK)
            until(lambda: lumox_locks(login1), 5)
        print(f'sleep delay lock let go after PrepareForSleep(true), {rounds} rounds: '
              f'median {statistics.median(times):.1f} ms, longest {max(times):.1f} ms '
              f'(target: within {TARGET_MS} ms)')
    finally:
        recorder.terminate()
        recorder.wait()
        for service in (logind, upower):
            service.terminate()
            service.wait()
        shutil.rmtree(state)
        Bench.tearDownClass()


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""What Lumox's GNOME indicator costs the shell, each figure beside the same shell's baseline.

A real GNOME Shell runs headless (as tests/gnome_shell/extension_test.py runs it: a fresh
home, private session and system buses) with the extension of BUILD_DIR installed under a
prefix of its own, and its module's report a fixture of ROWS rows. Two fixtures take turns in
the same shell: rows whose reasons all change every poll (every text the menu shows changes
each time, the most work a poll can give the shell short of a new layout), and the same rows
that never change (lumox-host then prints nothing, so the shell does only its own work: the
baseline). The polls are counted on the bus by a `lumox-host --json` of the bench's own,
which is not measured.

CPU (the default): for each count of rows (default 10 and 2,000), with the menu closed and
then open, it measures POLLS polls (default 8) of each fixture, four at a time in turns, the
CPU time of the shell and of its child `lumox-host --model` in each poll (the scheduler's count
of every thread's time, /proc/PID/task/*/schedstat; the median of the polls is the figure),
the frames the shell drew, and the longest that
one of the indicator's own handlers held the shell's main loop (the indicator times each of
them with GLib.get_monotonic_time()). With the menu open the shell's figure includes drawing
it, which a headless shell does in software (llvmpipe), on the CPU.

Memory (--memory POLLS): the shell's resident memory and the actors of the indicator's menu
(and of the whole stage) after 100 polls of changing rows and after POLLS, with the menu open.
The module polls every five seconds and has no shorter interval, so the bench replays two of
its data notifications, taken from the bus, in turns, with the module stopped (SIGSTOP)
meanwhile: each a poll whose every reason differs from the one before, posted as soon as the
indicator has taken the last one.

Build BUILD_DIR as a Release build (-DCMAKE_BUILD_TYPE=Release, no sanitizers) for figures:

    cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel
    /usr/bin/python3 bench/gnome_shell_cost.py build-rel [POLLS] [--rows 10,2000]
    /usr/bin/python3 bench/gnome_shell_cost.py build-rel --memory 20000 [--rows 10]

The targets: menu closed, at most 2 ms a poll more than the baseline, at 10 and at 2,000
rows; menu open, changing rows at most 1.5 times the baseline; no handler of the indicator
longer than 4 ms; the menu's actors and the shell's memory as many after POLLS polls as after
100. Nothing here asserts a time; it prints the figures and the ratios.
"""
import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests/support"))
from gnome_shell import HeadlessShell, missing, notifications, post  # noqa: E402
from processes import descendants, end, executable, running  # noqa: E402

UUID = "lumox@qelo"
TURN = 4  # polls of one fixture before the other's
INDICATOR = "Main.panel.statusArea['lumox']"
# Whether the menu shows the rows once it opens (a closed menu takes its texts when it opens).
MENU_SHOWS_ROWS = """(() => {
  const menu = %s.menu, texts = [], open = menu.isOpen;
  const walk = actor => {
    if (actor instanceof imports.gi.St.Label && actor.text) texts.push(actor.text);
    actor.get_children().forEach(walk);
  };
  menu.open(false);
  walk(menu.box);
  if (!open)
    menu.close(false);
  return texts.includes('Row 1');
})()""" % INDICATOR
# The actors of the indicator's menu and of the whole stage.
ACTORS = """(() => {
  const count = actor => 1 + actor.get_children().reduce((n, child) => n + count(child), 0);
  return [count(%s.menu.actor), count(global.stage)];
})()""" % INDICATOR
TAKE_UPDATES = ("(() => { const u = %s.updates; const taken = {...u}; u.count = 0; "
                "u.longest = 0; return taken; })()" % INDICATOR)
UPDATES = f"{INDICATOR}.updates.count"
# The frames the shell draws, counted by the bench (each repaints what changed, in software).
COUNT_FRAMES = """(() => { if (!global._lumoxBenchFrames) { global._lumoxBenchFrames = [0];
  global.stage.connect('after-paint', () => global._lumoxBenchFrames[0]++); }
  const frames = global._lumoxBenchFrames[0]; global._lumoxBenchFrames[0] = 0; return frames;
})()"""


def report(count, changing):
    """Lumox.rb of `count` rows that keep the system awake, their reasons new each poll, or
    always the same."""
    when = "at #{now}" if changing else "steady"
    row = f'print "Row #{{i + 1}} <- prevents Sleep ({when}, #{{i + 1}}).\\n"'
    return (f'now = Time.now.to_i\nprint "head\\n___\\n"\n'
            f'{count}.times {{ |i| {row} }}\nprint "___\\n"\n')


def cpu_ms(pid):
    """The CPU time of `pid`'s threads, in milliseconds: the scheduler's own count
    (/proc/PID/task/*/schedstat, in nanoseconds), finer than utime + stime's clock ticks, which
    would be a millisecond a poll over 8 polls."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total / 1e6


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


class Bench:
    def __init__(self, prefix, directory, count):
        self.count = count
        self.script = os.path.join(prefix, "libexec/lumox/Lumox.app/Contents/Resources/Lumox.rb")
        self.module = os.path.join(prefix, "libexec/lumox/Lumox.app/Contents/MacOS/Lumox")
        self.set_rows(changing=True)
        self.shell = HeadlessShell(os.path.join(directory, f"shell-{count}"),
                                   data_dirs=[os.path.join(prefix, "share")], extensions=[UUID])
        # No history recorder: nothing but the rows changes from poll to poll.
        config = os.path.join(self.shell.env["XDG_CONFIG_HOME"], "lumox")
        os.makedirs(config, exist_ok=True)
        open(os.path.join(config, "no-history"), "w").close()
        self.host_path = os.path.join(prefix, "bin/lumox-host")
        self.listener = None

    def __enter__(self):
        try:
            self.shell.start()
            if not self.shell.wait(lambda: self.shell.eval_or_none(MENU_SHOWS_ROWS), 60):
                sys.exit("the indicator showed no rows:\n" + self.shell.log())
            self.host = next(pid for pid in descendants(self.shell.shell.pid)
                             if executable(pid) == self.host_path)
            self.listener = subprocess.Popen([self.host_path, "--json"], env=self.shell.env,
                                             text=True, stdout=subprocess.PIPE,
                                             stderr=subprocess.DEVNULL)
            self.next_polls(1)  # the shell's start settles
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        if self.listener:
            self.listener.kill()
            self.listener.wait()
            self.listener.stdout.close()
        self.shell.stop()
        end(running(self.module))

    def set_rows(self, changing):
        """The report of the next poll on; written whole, so the module never reads half."""
        with open(self.script + ".new", "w") as f:
            f.write(report(self.count, changing))
        os.replace(self.script + ".new", self.script)

    def next_polls(self, polls):
        """Waits for `polls` data notifications on the bus."""
        seen = 0
        while seen < polls:
            if not select.select([self.listener.stdout], [], [], 30)[0]:
                sys.exit("no poll in 30 seconds")
            seen += json.loads(self.listener.stdout.readline())["name"] == "qelo.LumoxGotdata"

    def measure(self, changing, polls):
        """The CPU of the shell and of lumox-host in each of `polls` polls of the fixture (from
        one notification to the next), the longest of the indicator's handlers in them (ms),
        and how many handlers and frames there were."""
        self.set_rows(changing)
        self.next_polls(1)  # the poll that turns from one fixture to the other
        self.shell.eval(TAKE_UPDATES)
        self.shell.eval(COUNT_FRAMES)
        shell, host = [], []
        before = cpu_ms(self.shell.shell.pid), cpu_ms(self.host)
        for _ in range(polls):
            self.next_polls(1)
            after = cpu_ms(self.shell.shell.pid), cpu_ms(self.host)
            shell.append(after[0] - before[0])
            host.append(after[1] - before[1])
            before = after
        updates = self.shell.eval(TAKE_UPDATES)
        frames = self.shell.eval(COUNT_FRAMES)
        return shell, host, updates["longest"] / 1000, updates["count"], frames

    def cpu(self, polls):
        """{(menu, fixture): [shell ms, lumox-host ms, longest handler ms, handlers, frames]}:
        CPU a poll, the median of the polls (a frame of the shell's own now and then, or its
        garbage collector, moves a mean by more than the indicator costs), the two fixtures
        in turns, a few polls at a time."""
        results = {}
        for menu in ("closed", "open"):
            if menu == "open":
                self.shell.eval(f"{INDICATOR}.menu.open(false)")
            cases = {fixture: [[], [], 0, 0, 0] for fixture in ("steady", "changing")}
            for turn in [TURN] * (polls // TURN) + ([polls % TURN] if polls % TURN else []):
                for fixture, case in cases.items():
                    shell, host, longest, handlers, frames = self.measure(
                        fixture == "changing", turn)
                    case[0] += shell
                    case[1] += host
                    case[2] = max(case[2], longest)
                    case[3] += handlers
                    case[4] += frames
            for fixture, case in cases.items():
                results[(menu, fixture)] = [statistics.median(case[0]),
                                            statistics.median(case[1]), *case[2:]]
        return results

    def memory(self, polls):
        """Resident memory and actors after 100 replayed polls and after `polls`."""
        self.shell.eval(f"{INDICATOR}.menu.open(false)")
        bodies = self.two_polls()
        # Only the replayed polls from now on: the module is stopped meanwhile.
        modules = running(self.module)
        for pid in modules:
            os.kill(pid, signal.SIGSTOP)
        try:
            self.shell.eval(TAKE_UPDATES)
            marks, sent, started = {}, 0, time.monotonic()
            for mark in sorted({min(100, polls), polls}):
                while sent < mark:
                    self.replay(bodies[sent % 2])
                    sent += 1
                # What the shell keeps, not what its garbage collector has yet to free.
                self.shell.eval("imports.system.gc()")
                marks[mark] = (resident_kib(self.shell.shell.pid), *self.shell.eval(ACTORS))
            updates = self.shell.eval(TAKE_UPDATES)
        finally:
            for pid in modules:
                os.kill(pid, signal.SIGCONT)
        return marks, updates, (time.monotonic() - started) / sent

    def two_polls(self):
        """The bodies of two data notifications of the module, one after the other (so each
        poll's reasons differ from the other's)."""
        bodies = notifications(self.shell, "qelo.LumoxGotdata", 2)
        if len(bodies) < 2:
            sys.exit("no two polls in 30 seconds")
        return bodies

    def replay(self, body):
        """Posts a poll's notification and waits until the indicator has taken the line
        lumox-host prints for it."""
        before = self.shell.eval(UPDATES)
        post(self.shell, body)
        deadline = time.monotonic() + 10
        while self.shell.eval(UPDATES) <= before:
            if time.monotonic() > deadline:
                sys.exit("the indicator took no update in 10 seconds")
            time.sleep(0.002)


def print_cpu(results, polls):
    print(f"CPU a poll, the median of {polls} polls of each fixture, in turns; the baseline is "
          "the same shell with rows that do not change; frames drawn, changing/baseline")
    print(f"{'rows':>6}  {'menu':<6}  {'gnome-shell':>11}  {'baseline':>8}  {'more':>8}  "
          f"{'ratio':>5}  {'lumox-host':>10}  {'frames':>7}  {'longest handler':>15}")
    for count, cases in results.items():
        for menu in ("closed", "open"):
            shell, host, longest, handlers, frames = cases[(menu, "changing")]
            base = cases[(menu, "steady")]
            ratio = f"{shell / base[0]:4.2f}x" if base[0] else "  n/a"
            print(f"{count:>6}  {menu:<6}  {shell:8.1f} ms  {base[0]:5.1f} ms  "
                  f"{shell - base[0]:5.1f} ms  {ratio}  {host:7.1f} ms  "
                  f"{frames:>3}/{base[4]:<3}  {longest:6.2f} ms ({handlers})")
    print("targets: menu closed at most 2 ms more than the baseline; menu open at most 1.5x; "
          "each handler at most 4 ms")


def print_memory(count, marks, updates, pace):
    print(f"{count} rows, menu open, two polls of the module replayed in turns "
          f"({pace * 1000:.0f} ms a poll), the module stopped meanwhile")
    print(f"{'polls':>7}  {'gnome-shell RSS':>15}  {'menu actors':>11}  {'stage actors':>12}")
    for mark, (rss, menu, stage) in marks.items():
        print(f"{mark:>7}  {rss / 1024:12.1f} MiB  {menu:>11}  {stage:>12}")
    (first, *_), (last, *_) = marks[min(marks)], marks[max(marks)]
    print(f"RSS grew {(last - first) / 1024:.1f} MiB from poll {min(marks)} to poll "
          f"{max(marks)}; the longest handler {updates['longest'] / 1000:.2f} ms "
          f"({updates['count']} handlers)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("polls", nargs="?", type=int, default=8)
    parser.add_argument("--rows", help="counts of rows, comma-separated")
    parser.add_argument("--memory", type=int, metavar="POLLS",
                        help="the memory after 100 and after POLLS replayed polls")
    arguments = parser.parse_args()
    counts = [int(n) for n in (arguments.rows or ("10" if arguments.memory else "10,2000"))
              .split(",")]
    if missing():
        sys.exit(f'needs {", ".join(missing())}')
    directory = tempfile.mkdtemp(prefix="lumox-gnome-bench-")
    prefix = os.path.join(directory, "prefix")
    try:
        subprocess.run(["cmake", "--install", arguments.build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        results = {}
        for count in counts:
            with Bench(prefix, directory, count) as bench:
                if arguments.memory:
                    print_memory(count, *bench.memory(arguments.memory))
                else:
                    results[count] = bench.cpu(arguments.polls)
                    print(f"{count} rows measured", file=sys.stderr)
    finally:
        shutil.rmtree(directory, True)
    if results:
        print_cpu(results, arguments.polls)


if __name__ == "__main__":
    main()

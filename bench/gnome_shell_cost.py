#!/usr/bin/python3
"""What Lumox's GNOME indicator costs the shell per poll, with 10, 200 and 2,000 rows.

A real GNOME Shell runs headless (as tests/gnome_shell/extension_test.py runs it: a fresh
home, private session and system buses) with the extension of BUILD_DIR installed under a
prefix of its own, and its module's report a fixture of that many rows, each of whose reasons
changes every poll: every text the menu shows changes each time, the most work a poll can give
the shell short of a new layout. For each count it measures, over POLLS polls (default 8),
with the menu closed and then open, the CPU time (utime + stime from /proc/PID/stat) of the
shell and of its child `lumox-host --model`, per poll. The polls are counted on the bus by a
`lumox-host --json` of the bench's own, which is not measured. The shell's figure is all it
spent between the polls, idle work included; with the menu open that includes drawing it,
which a headless shell does in software (llvmpipe), on the CPU.

Build BUILD_DIR as a Release build (-DCMAKE_BUILD_TYPE=Release, no sanitizers) for figures:

    cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel
    /usr/bin/python3 bench/gnome_shell_cost.py build-rel [POLLS]

The targets: at 2,000 rows the shell's CPU per poll at most 20 ms, and no more than 3 times its
cost at 10 rows (lumox-host shows the first 20 rows of any number, so the shell lays out the
same menu). Nothing here asserts a time; it prints the figures and the ratios.
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests/support"))
from gnome_shell import HeadlessShell, missing  # noqa: E402
from processes import descendants, end, executable, running  # noqa: E402

UUID = "lumox@qelo"
COUNTS = (10, 200, 2000)
TICKS = os.sysconf("SC_CLK_TCK")
MENU_SHOWS_ROWS = """(() => {
  const texts = [];
  const walk = actor => {
    if (actor instanceof imports.gi.St.Label && actor.text) texts.push(actor.text);
    actor.get_children().forEach(walk);
  };
  walk(Main.panel.statusArea['lumox'].menu.box);
  return texts.includes('Row 1');
})()"""


def report(count):
    """Lumox.rb of `count` rows that keep the system awake, their reasons new each poll."""
    row = 'print "Row #{i + 1} <- prevents Sleep (at #{now}, #{i + 1}).\\n"'
    return (f'now = Time.now.to_i\nprint "head\\n___\\n"\n'
            f'{count}.times {{ |i| {row} }}\nprint "___\\n"\n')


def cpu_ms(pid):
    """utime + stime of `pid`, in milliseconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / TICKS


def next_polls(listener, polls):
    """Waits for `polls` data notifications on the bus."""
    seen = 0
    while seen < polls:
        if not select.select([listener.stdout], [], [], 30)[0]:
            sys.exit("no poll in 30 seconds")
        seen += json.loads(listener.stdout.readline())["name"] == "qelo.LumoxGotdata"


def measure(shell, host, listener, polls):
    """CPU per poll of the shell and of lumox-host over the next `polls` polls."""
    next_polls(listener, 1)
    before = cpu_ms(shell.shell.pid), cpu_ms(host)
    next_polls(listener, polls)
    after = cpu_ms(shell.shell.pid), cpu_ms(host)
    return [(b - a) / polls for a, b in zip(before, after)]


def run(count, polls, directory):
    prefix = os.path.join(directory, "prefix")
    bundle = os.path.join(prefix, "libexec/lumox/Lumox.app")
    with open(os.path.join(bundle, "Contents/Resources/Lumox.rb"), "w") as f:
        f.write(report(count))
    shell = HeadlessShell(os.path.join(directory, f"shell-{count}"),
                          data_dirs=[os.path.join(prefix, "share")], extensions=[UUID])
    listener = None
    try:
        shell.start()
        if not shell.wait(lambda: shell.eval_or_none(MENU_SHOWS_ROWS), 60):
            sys.exit("the indicator showed no rows:\n" + shell.log())
        host_path = os.path.join(prefix, "bin/lumox-host")
        host = next(pid for pid in descendants(shell.shell.pid) if executable(pid) == host_path)
        listener = subprocess.Popen([host_path, "--json"], env=shell.env, text=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        next_polls(listener, 1)  # the shell's start settles
        closed = measure(shell, host, listener, polls)
        shell.eval("Main.panel.statusArea['lumox'].menu.open(false)")
        opened = measure(shell, host, listener, polls)
        return closed, opened
    finally:
        if listener:
            listener.kill()
            listener.wait()
            listener.stdout.close()
        shell.stop()
        end(running(os.path.join(bundle, "Contents/MacOS/Lumox")))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    polls = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    if missing():
        sys.exit(f'needs {", ".join(missing())}')
    directory = tempfile.mkdtemp(prefix="lumox-gnome-bench-")
    try:
        subprocess.run(["cmake", "--install", build, "--prefix",
                        os.path.join(directory, "prefix")], check=True,
                       stdout=subprocess.DEVNULL)
        results = {}
        for count in COUNTS:
            results[count] = run(count, polls, directory)
            print(f"{count} rows measured", file=sys.stderr)
    finally:
        shutil.rmtree(directory, True)
    print(f"CPU per poll (utime + stime), over {polls} polls each")
    print(f"{'rows':>6}  {'menu':<6}  {'gnome-shell':>11}  {'lumox-host':>10}")
    for count, (closed, opened) in results.items():
        for menu, (shell_ms, host_ms) in (("closed", closed), ("open", opened)):
            print(f"{count:>6}  {menu:<6}  {shell_ms:8.1f} ms  {host_ms:7.1f} ms")
    for index, menu in ((0, "closed"), (1, "open")):
        few, many = results[COUNTS[0]][index][0], results[COUNTS[-1]][index][0]
        ratio = f"{many / few:.1f}x" if few else "n/a (nothing measured at 10 rows)"
        print(f"shell, menu {menu}: {COUNTS[-1]} rows cost {ratio} of {COUNTS[0]} rows")


if __name__ == "__main__":
    main()

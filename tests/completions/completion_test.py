#!/usr/bin/python3
'''lumox-host's and lumox-tray's completion in real shells: bash with bash-completion, and zsh
with its completion system, each run interactively on a terminal of its own; a line is typed,
then TAB, and what the completion offered is read back. The shells' own completion runs
unchanged; the test only has each say what it offered (between <<< and >>>).

Usage: completion_test.py COMPLETIONS_DIR   (its bash/ and zsh/ folders)'''

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

DIR = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
OFFERED = re.compile(rb'<<<([^>]*)>>>')
# How long a shell may take to answer before the test gives up on it (never a measure).
PATIENCE = 60

BASH_SETUP = r'''
PS1='$ '
bind 'set bell-style none'
source "$BASH_COMPLETION_SCRIPT" || exit 1
source "$COMPLETIONS/bash/lumox-host" || exit 1
source "$COMPLETIONS/bash/lumox-tray" || exit 1
# Each command's completion as its file registers it, then what it offered.
declare -A completer
for command in lumox-host lumox-tray; do
    registered=$(complete -p "$command") || exit 1
    registered=${registered#*-F }
    completer[$command]=${registered%% *}
    complete -F _offered "$command"
done
_offered() {
    "${completer[$1]}" "$@"
    local IFS=$'\x1f'
    printf '\n<<<%s>>>\n' "${COMPREPLY[*]}"
}
'''

ZSH_SETUP = r'''
PS1='$ '
bindkey -e
unsetopt auto_list list_beep beep
fpath=($COMPLETIONS/zsh $fpath)
autoload -Uz compinit && compinit -u -D
# What compadd offers: a call that only filters (-O, -A, -D) offers nothing yet.
typeset -ga offered
compadd() {
  if (( ${@[(I)-[OAD]*]} )); then
    builtin compadd "$@"
    return
  fi
  local -a matched
  builtin compadd -O matched "$@"
  offered+=("${matched[@]}")
  builtin compadd "$@"
}
_offered() {
  offered=()
  _main_complete
  local ret=$?
  print -rn -- $'\n<<<'${(pj:\x1f:)${(ou)offered}}$'>>>\n'
  return ret
}
zle -C offered complete-word _offered
bindkey '^I' offered
'''


class Shell:
    '''An interactive shell on a pseudo-terminal of its own, in `folder`.'''

    def __init__(self, argv, setup, folder, env):
        script = os.path.join(env['HOME'], 'setup')
        with open(script, 'w') as f:
            f.write(setup)
        self.output = b''
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(folder)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        # The line typed is echoed: the word it waits for is written apart there.
        self.type(f'source {script}; echo SET""UP\n')
        self.read(re.compile(rb'SETUP'))

    def type(self, text):
        os.write(self.fd, text.encode())

    def read(self, pattern):
        deadline = time.monotonic() + PATIENCE
        while not (found := pattern.search(self.output)):
            ready = select.select([self.fd], [], [], max(0, deadline - time.monotonic()))[0]
            try:
                chunk = os.read(self.fd, 65536) if ready else b''
            except OSError:
                chunk = b''
            if not chunk:
                raise AssertionError(f'the shell did not answer; it wrote {self.output[-3000:]!r}')
            self.output += chunk
        self.output = self.output[found.end():]
        return found

    def offered(self, line):
        '''What TAB at the end of `line` offers; the line is cleared after (Ctrl-U).'''
        self.type(line + '\t')
        words = self.read(OFFERED).group(1).decode().split('\x1f')
        self.type('\x15')
        return {word for word in words if word}

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def today():
    return time.strftime('%Y-%m-%d')


class Including(frozenset):
    '''Offered among others.'''


MOMENTS = "the moments of --since and --until, with today's date"
DURATIONS = {'90s', '30m', '1h', '1h30m', '2h', '1d'}
# (line, what TAB at its end offers), in a folder of Lumox.app/, charts/, chart.svg, notes.txt.
CASES = [
    ('lumox-host --hi', {'--history', '--history-chart'}),
    ('lumox-host --', {'--log', '--json', '--waybar', '--line', '--textfile', '--openmetrics',
                       '--model', '--rows', '--kill', '--keep-awake', '--record', '--history',
                       '--history-chart', '--help', '--version'}),
    ('lumox-host --history --since ', MOMENTS),
    ('lumox-host --history --since=', MOMENTS),
    ('lumox-host --history-chart chart.svg --until=', MOMENTS),
    ('lumox-host --since=', MOMENTS),
    ('lumox-host --history --', {'--since', '--until', '--json', '--help'}),
    ('lumox-host --json --history --s', {'--since'}),  # --json is the history's here
    ('lumox-host --history-chart ', {'Lumox.app', 'charts', 'chart.svg'}),
    ('lumox-host --textfile ', {'Lumox.app', 'charts', 'chart.svg', 'notes.txt'}),
    ('lumox-host --model --bundle ', {'Lumox.app', 'charts'}),
    ('lumox-host --record --', {'--keep-days', '--notify-after', '--help'}),
    ('lumox-host --record --notify-after ', DURATIONS),
    ('lumox-host --record --notify-after=', DURATIONS),
    ('lumox-host --keep-awake ', DURATIONS),
    ('lumox-host --keep-awake 2h --d', {'--display'}),
    ('lumox-host --keep-awake --display -- ech', Including({'echo'})),  # a command line
    ('lumox-tray --', {'--bundle', '--no-start', '--hide-when-idle', '--full-log', '--help',
                       '--version'}),
    ('lumox-tray --bundle=', {'Lumox.app', 'charts'}),
]


class Completion:
    '''The cases, in a shell that setUpClass starts.'''

    @classmethod
    def start(cls, argv, setup, env):
        cls.home = tempfile.mkdtemp(prefix='lumox-completion-')
        folder = os.path.join(cls.home, 'here')
        os.makedirs(os.path.join(folder, 'Lumox.app/Contents'))
        os.makedirs(os.path.join(folder, 'charts'))
        for name in ['chart.svg', 'notes.txt']:
            open(os.path.join(folder, name), 'w').close()
        env = dict(os.environ, HOME=cls.home, COMPLETIONS=DIR, TERM='dumb', **env)
        cls.shell = Shell(argv, setup, folder, env)

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()
        shutil.rmtree(cls.home)

    def test_each_line_offers_what_it_should(self):
        for line, want in CASES:
            with self.subTest(line=line):
                before = today()
                got = self.shell.offered(line)
                if want == MOMENTS:
                    # Midnight may pass in between.
                    self.assertIn(got, [{'24h', '7d', 'yesterday', 'today', 'now', date}
                                        for date in {before, today()}])
                elif isinstance(want, Including):
                    self.assertLessEqual(want, got)
                else:
                    self.assertEqual(got, want)


class BashTest(Completion, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # bash-completion's own script, beside the folder it loads completions from.
        folder = subprocess.run(['pkg-config', '--variable=completionsdir', 'bash-completion'],
                                capture_output=True, text=True, check=True).stdout.strip()
        script = os.path.join(os.path.dirname(folder), 'bash_completion')
        assert os.path.isfile(script), f'no bash-completion at {script}'
        cls.start(['bash', '--norc', '--noprofile', '-i'], BASH_SETUP,
                  {'BASH_COMPLETION_SCRIPT': script})


class ZshTest(Completion, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert shutil.which('zsh'), 'no zsh'
        cls.start(['zsh', '-f', '-i'], ZSH_SETUP, {})


if __name__ == '__main__':
    if not DIR:
        sys.exit(__doc__)
    unittest.main()

'''The processes a test started, found by parentage and executable, never by a pattern on the
command line: a test ends what it started and nothing else.'''

import os
import subprocess
import time


def executable(pid):
    try:
        return os.readlink(f'/proc/{pid}/exe')
    except OSError:
        return None


def alive(pid):
    '''Whether `pid` runs (a zombie has ended; nobody may reap an orphan here).'''
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def ends_within(pid, seconds):
    '''Whether `pid` has ended, or ends within `seconds`.'''
    deadline = time.monotonic() + seconds
    while alive(pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def descendants(pid):
    children = []
    try:
        tasks = os.listdir(f'/proc/{pid}/task')
    except OSError:
        return []
    for task in tasks:
        try:
            with open(f'/proc/{pid}/task/{task}/children') as f:
                children += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return children + [grandchild for child in children for grandchild in descendants(child)]


def running(path):
    '''The pids of every process that runs the executable `path`.'''
    return [int(pid) for pid in filter(str.isdigit, os.listdir('/proc'))
            if executable(int(pid)) == path]


def end(pids, sig=9):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def stop_all(processes):
    '''Ends the processes a test started, the last started first: SIGTERM, then SIGKILL after
    five seconds.'''
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process.stdout:
            process.stdout.close()


def command_line(pid):
    '''The arguments `pid` was started with; none once it has gone.'''
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            return f.read().decode(errors='replace').split('\0')
    except OSError:
        return []

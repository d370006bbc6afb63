// Lumox in GNOME Shell's top bar: an indicator whose icon tells whether something keeps the
// machine or its display awake, and whose menu says what and why, with the sleep timers. What
// it shows, and in which words, comes from lumox-host, its child, which starts the installed
// module when the extension is enabled and ends it when it is disabled; the indicator only
// lays it out, so it says what the other hosts say. It stays enabled while the screen is
// locked (the unlock-dialog session mode), so that the module goes on polling, and shows
// nothing on the lock screen.
//
// One source for two forms of extension, made at build time: the lines marked legacy are kept
// for GNOME 43 and 44 (imports), those marked modules for GNOME 45 and later (ES modules); each
// form drops the other's lines.
//@legacy 'use strict';
//@legacy const {Clutter, GObject, St, Gio, GLib} = imports.gi;
//@legacy const Main = imports.ui.main;
//@legacy const PanelMenu = imports.ui.panelMenu;
//@legacy const PopupMenu = imports.ui.popupMenu;
//@modules import Clutter from 'gi://Clutter';
//@modules import GObject from 'gi://GObject';
//@modules import St from 'gi://St';
//@modules import Gio from 'gi://Gio';
//@modules import GLib from 'gi://GLib';
//@modules import * as Main from 'resource:///org/gnome/shell/ui/main.js';
//@modules import * as PanelMenu from 'resource:///org/gnome/shell/ui/panelMenu.js';
//@modules import * as PopupMenu from 'resource:///org/gnome/shell/ui/popupMenu.js';
//@modules import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

// lumox-host, which follows the module and lays its status out for this indicator, and the
// module's bundle, from this folder: installed (relative, so a staged or relocated install
// works), or in the build tree.
const HOSTS = [@LUMOX_EXTENSION_HOSTS@];
const BUNDLES = [@LUMOX_EXTENSION_BUNDLES@];

const GENERIC_APPLICATION_ICON = 'application-x-executable';
const STATE_ICONS = {display: 'display', sleep: 'sleep'};
// Said in place of the status until lumox-host tells it, and when there is none to tell it.
const STARTING = {state: 'waiting', running: false, headline: '', rows: [], more: '', note: '',
    countdowns: [], timers: []};
const NO_HOST = {...STARTING, state: 'stopped', headline: 'lumox-host is not running'};

// The icon a row names (a desktop entry's Icon=: a theme's name or a file), the generic
// application icon where it names none.
function rowIcon(name) {
    try {
        if (name)
            return Gio.Icon.new_for_string(name);
    } catch (e) {
        // A name that no icon can be made of: the generic one.
    }
    return Gio.ThemedIcon.new(GENERIC_APPLICATION_ICON);
}

// Which items the menu holds. A change of it makes the menu anew; texts and icons alone change
// in place, so a poll that changes a reason, or a countdown that goes on, costs the shell
// little, however many rows there are.
function layoutOf(model) {
    return JSON.stringify([model.running, model.state === 'stopped', Boolean(model.headline),
        model.rows.map(row => Boolean(row.detail)), Boolean(model.more), Boolean(model.note),
        model.countdowns.length, model.timers.length, lastDayLayoutOf(model),
        Boolean(model.keepAwake)]);
}

// The history's "Last 24 hours" section: its lines, or none before lumox-host tells them.
function lastDayLayoutOf(model) {
    return model.history ? model.history.lines.length : -1;
}

// Gives a scroll view its child: GNOME 43 to 45 with add_actor (there set_child, St.Bin's,
// would leave the child's adjustments unset, so it would not scroll), GNOME 46 on with
// set_child (add_actor is gone).
function setScrolledChild(view, child) {
    if (view.add_actor)
        view.add_actor(child);
    else
        view.set_child(child);
}

// A section whose items scroll. PanelMenu.Button keeps its open menu within the work area's
// height; a scroll view can take less than its natural height, so the rows give way and what
// follows them (the timers, Quit) stays on the screen, however many rows there are.
class ScrolledSection extends PopupMenu.PopupMenuSection {
    constructor() {
        super();
        this.actor = new St.ScrollView({
            style_class: 'vfade', overlay_scrollbars: true,
            hscrollbar_policy: St.PolicyType.NEVER, vscrollbar_policy: St.PolicyType.AUTOMATIC,
        });
        setScrolledChild(this.actor, this.box);
        this.actor._delegate = this;
    }
}

function setText(label, text) {
    if (label.text !== text)
        label.text = text;
}

const LumoxIndicator = GObject.registerClass({
    Signals: {'start': {}, 'quit': {}, 'rows': {}, 'chart': {}},
}, class LumoxIndicator extends PanelMenu.Button {
    _init(path) {
        super._init(0.0, 'Lumox');
        this._path = path;
        this._icon = new St.Icon({style_class: 'system-status-icon'});
        this.add_child(this._icon);
        // Of a bounded width (stylesheet.css), so that a long name or reason is cut short
        // rather than widening the menu past the screen's edge.
        this.menu.box.add_style_class_name('lumox-menu');
        this._iconName = null;
        this._layout = null;
        // How long each of the indicator's own updates held the shell's main loop: how many
        // there were and the longest, in microseconds. bench/gnome_shell_cost.py reads and
        // resets it.
        this.updates = {count: 0, longest: 0};
        // A closed menu is not drawn: it takes the texts of the latest poll when it opens.
        this._textsDue = false;
        this.menu.connect('open-state-changed', (_menu, open) => {
            if (open && this._textsDue)
                this.timed(() => this._setTexts(this._model));
        });
    }

    // Runs `update`, a handler of the shell's main loop, and counts how long it took.
    timed(update) {
        const start = GLib.get_monotonic_time();
        try {
            return update();
        } finally {
            const took = GLib.get_monotonic_time() - start;
            this.updates.count++;
            this.updates.longest = Math.max(this.updates.longest, took);
        }
    }

    // Lays out a status model as lumox-host gives it (--model): every text in it is the
    // other hosts' own, and printable.
    display(model) {
        this._model = model;
        const iconName = this.keepAwake?.holding ? 'kept' : STATE_ICONS[model.state] ?? 'idle';
        if (iconName !== this._iconName) {
            this._iconName = iconName;
            this._icon.gicon = Gio.FileIcon.new(Gio.File.new_for_path(
                `${this._path}/icons/lumox-${iconName}-symbolic.svg`));
        }
        const accessibleName = `Lumox: ${model.headline}`;
        if (this.accessible_name !== accessibleName)
            this.accessible_name = accessibleName;
        const layout = layoutOf(model);
        if (layout !== this._layout) {
            this._layout = layout;
            this._fillMenu(model);
        }
        if (this.menu.isOpen)
            this._setTexts(model);
        else
            this._textsDue = true;
    }

    // The menu's items, their texts still empty.
    _fillMenu(model) {
        this.menu.removeAll();
        this._shown = {headline: null, rows: [], more: null, note: null, countdowns: [],
            timers: []};
        this._section = this.menu;
        if (!model.running) {
            this._beginStill();
            if (model.headline)
                this._shown.headline = this._addText();
        } else {
            const rows = new ScrolledSection();
            this.menu.addMenuItem(rows);
            this._shown.rows = model.rows.map(row => this._addRow(rows, Boolean(row.detail)));
            // The rows that lumox-host leaves out of a menu of many ("and 1,980 more"), under
            // the rows and always in view; it opens the whole list in a terminal.
            if (model.more)
                this._shown.more = this._addAction('', () => this.emit('rows'));
            if (model.note)
                this._shown.note = this._addText();
            this.menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
            this._beginStill();
            this._shown.countdowns = model.countdowns.map(() => this._addText());
            this._shown.timers = model.timers.map(() => this._addText());
        }
        this._addLastDay(model);
        this._section.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
        this._addKeepAwake(model);
        if (model.state === 'stopped')
            this._addAction('Start', () => this.emit('start'));
        this._addAction('Quit Lumox', () => this.emit('quit'));
    }

    // The items from here on go to a section drawn from a picture of its own (an offscreen
    // redirect). The shell draws an open menu from a picture of it too, made anew whenever
    // anything in it changes: so rows that change with every poll redraw the rows, and not
    // also the timers, Keep awake and Quit under them, which change seldom. Drawn in software
    // (a shell without a GPU), that is most of what a poll costs with the menu open.
    _beginStill() {
        this._section = new PopupMenu.PopupMenuSection();
        this._section.actor.set_offscreen_redirect(Clutter.OffscreenRedirect.ALWAYS);
        this.menu.addMenuItem(this._section);
    }

    _setTexts(model) {
        this._textsDue = false;
        const shown = this._shown;
        if (shown.headline)
            setText(shown.headline, model.headline);
        if (shown.more)
            setText(shown.more, model.more);
        if (shown.note)
            setText(shown.note, model.note);
        model.rows.forEach((row, i) => {
            const item = shown.rows[i];
            setText(item.application, row.application);
            if (item.detail)
                setText(item.detail, row.detail);
            if (item.iconName !== row.icon) {
                item.iconName = row.icon;
                item.icon.gicon = rowIcon(row.icon);
            }
        });
        model.countdowns.forEach((countdown, i) => setText(shown.countdowns[i], countdown.text));
        model.timers.forEach((timer, i) => setText(shown.timers[i], timer.text));
        this._setLastDayTexts(model);
    }

    // The history's "Last 24 hours": its title, the top three, and an item that opens the
    // chart (lumox-host draws it and opens it in the desktop's viewer).
    _addLastDay(model) {
        this._shown.lastDay = null;
        if (!model.history)
            return;
        this._section.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
        const title = this._addText();
        const lines = model.history.lines.map(() => this._addText());
        const none = model.history.lines.length ? null : this._addText();
        const chart = new PopupMenu.PopupMenuItem('');
        chart.connect('activate', () => this.emit('chart'));
        this._section.addMenuItem(chart);
        this._shown.lastDay = {title, lines, none, chart: chart.label};
    }

    _setLastDayTexts(model) {
        const shown = this._shown.lastDay;
        if (!shown)
            return;
        setText(shown.title, model.history.title);
        model.history.lines.forEach((line, i) => setText(shown.lines[i], line));
        if (shown.none)
            setText(shown.none, 'Nothing the record shows');
        setText(shown.chart, model.history.chart);
    }

    // A line of text; its label.
    _addText() {
        const item = new PopupMenu.PopupMenuItem('', {reactive: false});
        this._section.addMenuItem(item);
        return item.label;
    }

    // An item that can be chosen; its label.
    _addAction(text, action) {
        const item = new PopupMenu.PopupMenuItem(text);
        item.connect('activate', action);
        this._section.addMenuItem(item);
        return item.label;
    }

    // Keep awake: a submenu of the times to choose from and "and the display"; while our hold
    // runs, checked, with the time left, a way to stop it, and under it what it costs, in
    // lumox-host's words. The menu is made anew when its items change, so the entry is too.
    _addKeepAwake(model) {
        const keepAwake = this.keepAwake;
        if (!keepAwake)
            return;
        const entry = new PopupMenu.PopupSubMenuMenuItem('Keep awake');
        this._keepAwakeEntry = entry;
        if (keepAwake.holding) {
            entry.setOrnament(PopupMenu.Ornament.CHECK);
            const stop = new PopupMenu.PopupMenuItem('Stop keeping awake');
            stop.connect('activate', () => keepAwake.stop());
            entry.menu.addMenuItem(stop);
        } else {
            for (const [label, seconds] of KEEP_AWAKE_TIMES) {
                const item = new PopupMenu.PopupMenuItem(label);
                item.connect('activate', () => keepAwake.start(seconds, this._keepDisplay));
                entry.menu.addMenuItem(item);
            }
        }
        const display = new PopupMenu.PopupSwitchMenuItem('and the display',
            keepAwake.holding ? keepAwake.display : this._keepDisplay ?? false);
        display.setSensitive(!keepAwake.holding);
        display.connect('toggled', (_item, state) => (this._keepDisplay = state));
        entry.menu.addMenuItem(display);
        this._section.addMenuItem(entry);
        if (keepAwake.holding && model.keepAwake)
            setText(this._addText(), model.keepAwake.cost);
        this._setKeepAwakeText();
    }

    _setKeepAwakeText() {
        const keepAwake = this.keepAwake;
        if (!this._keepAwakeEntry || !keepAwake)
            return;
        const left = keepAwake.secondsLeft;
        setText(this._keepAwakeEntry.label, !keepAwake.holding ? 'Keep awake'
            : left === null ? 'Keep awake: until you turn it off'
                : `Keep awake: ${durationText(left)} left`);
    }

    // The hold started or ended: the icon and the entry say so, once the click that may have
    // ended it is over (the menu is made anew, its items too).
    keepAwakeChanged() {
        GLib.idle_add(GLib.PRIORITY_DEFAULT, () => this.timed(() => {
            if (this._model) {
                this._layout = null;
                this.display(this._model);
            }
            return GLib.SOURCE_REMOVE;
        }));
    }

    // A row of `section`: the application's icon and name, and under it what it keeps awake
    // and why.
    _addRow(section, withDetail) {
        // Shown as text is, not greyed like an item that cannot be chosen, and not chosen.
        const item = new PopupMenu.PopupBaseMenuItem({activate: false, hover: false,
            can_focus: false, style_class: 'lumox-row'});
        const icon = new St.Icon({style_class: 'popup-menu-icon'});
        item.add_child(icon);
        const lines = new St.BoxLayout({vertical: true});
        const application = new St.Label({style_class: 'lumox-application'});
        lines.add_child(application);
        let detail = null;
        if (withDetail) {
            detail = new St.Label({style_class: 'lumox-detail'});
            lines.add_child(detail);
        }
        item.add_child(lines);
        section.addMenuItem(item);
        return {icon, iconName: null, application, detail};
    }
});

// Keep awake's times, in seconds (null: until it is turned off).
const KEEP_AWAKE_TIMES = [['for 30 minutes', 30 * 60], ['for 1 hour', 60 * 60],
    ['for 2 hours', 2 * 60 * 60], ['until I turn it off', null]];

// "45 s", "14 min" (minutes rounded up), "1 h 5 min", as lumox-host says a time.
function durationText(seconds) {
    if (seconds < 60)
        return `${seconds} s`;
    const minutes = Math.ceil(seconds / 60);
    if (minutes < 60)
        return `${minutes} min`;
    const rest = minutes % 60;
    return `${Math.floor(minutes / 60)} h${rest ? ` ${rest} min` : ''}`;
}

// Keep awake: `lumox-host --keep-awake` as the shell's child. It ends when its standard input
// closes, so the hold never outlives the extension or the shell, however they end. It says
// "held SECONDS WHAT" once it holds and "released" when it lets go; when the time is up it
// offers, in a notification, to hold as long again.
class KeepAwake {
    constructor(host, changed) {
        this._host = host;
        this._changed = changed;
        this._child = null;
        this.holding = false;
        this.display = false;
        this._endsAt = 0;
        this._ticker = 0;
    }

    get secondsLeft() {
        if (!this.holding || !this._endsAt)
            return null;
        return Math.max(0, Math.ceil((this._endsAt - GLib.get_monotonic_time()) / 1e6));
    }

    start(seconds, display) {
        this.stop();
        const argv = [this._host, '--keep-awake', '--notify', '--with-input',
            ...(seconds ? [`${seconds}s`] : []), ...(display ? ['--display'] : [])];
        let child;
        try {
            child = Gio.Subprocess.new(argv,
                Gio.SubprocessFlags.STDIN_PIPE | Gio.SubprocessFlags.STDOUT_PIPE);
        } catch (e) {
            log(`Lumox: cannot keep awake: ${e.message}`);
            return;
        }
        const cancellable = new Gio.Cancellable();
        this._child = {child, cancellable, input: child.get_stdin_pipe()};
        this.display = Boolean(display);
        const lines = new Gio.DataInputStream({base_stream: child.get_stdout_pipe()});
        const next = () => lines.read_line_async(GLib.PRIORITY_DEFAULT, cancellable, (_, result) => {
            let line = null;
            try {
                [line] = lines.read_line_finish_utf8(result);
            } catch (e) {
                line = null;
            }
            if (line === null || this._child?.child !== child)
                return;
            this._heard(line);
            next();
        });
        next();
        child.wait_async(null, () => {
            if (this._child?.child === child) {
                this._child = null;
                this._set(false);
            }
        });
    }

    stop() {
        if (this._child) {
            const {child, cancellable, input} = this._child;
            this._child = null;
            cancellable.cancel();
            input.close(null);
            child.send_signal(15);
        }
        this._set(false);
    }

    destroy() {
        this.stop();
    }

    _heard(line) {
        const held = /^held (\d+) (\w+)$/.exec(line);
        if (held) {
            const seconds = Number(held[1]);
            this._endsAt = seconds ? GLib.get_monotonic_time() + seconds * 1e6 : 0;
            this._set(true);
        } else if (line === 'released') {
            this._set(false);
        }
    }

    // The time left counts down once a second while it holds.
    _set(holding) {
        if (holding && !this._ticker) {
            this._ticker = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 1, () => {
                this._changed(false);
                return GLib.SOURCE_CONTINUE;
            });
        } else if (!holding && this._ticker) {
            GLib.source_remove(this._ticker);
            this._ticker = 0;
        }
        if (holding !== this.holding) {
            this.holding = holding;
            this._changed(true);
        }
    }
}

// The first of `candidates` (relative to `folder`) that `found` accepts.
function firstFound(candidates, folder, found) {
    return candidates.map(relative => GLib.canonicalize_filename(relative, folder))
        .find(found) ?? null;
}

function isExecutable(path) {
    return GLib.file_test(path, GLib.FileTest.IS_EXECUTABLE);
}

// The indicator and its lumox-host: a child that starts the module, follows it on the session
// bus and prints its status, laid out, as a JSON line whenever what it says changes. Its
// standard input carries the menu's commands; it ends, and ends the module it started, when
// that input closes: when the extension is disabled, or the shell ends however it ends.
class Lumox {
    constructor(path) {
        this._path = path;
        this._indicator = new LumoxIndicator(path);
        this._indicator.connect('start', () => this._command('start'));
        this._indicator.connect('quit', () => this._command('quit'));
        this._indicator.connect('rows', () => this._command('rows'));
        this._indicator.connect('chart', () => this._command('chart'));
        Main.panel.addToStatusArea('lumox', this._indicator);
        this._sessionUpdated = Main.sessionMode.connect('updated',
            () => this._showUnlessLocked());
        this._showUnlessLocked();
        this._startKeepAwake();
        this._startHost();
    }

    _startKeepAwake() {
        const host = firstFound(HOSTS, this._path, isExecutable);
        if (!host)
            return;
        this._indicator.keepAwake = new KeepAwake(host, changed => {
            if (changed)
                this._indicator.keepAwakeChanged();
            else
                this._indicator.timed(() => this._indicator._setKeepAwakeText());
        });
    }

    destroy() {
        this._indicator.keepAwake?.destroy();
        Main.sessionMode.disconnect(this._sessionUpdated);
        this._stopHost();
        this._indicator.destroy();
    }

    // Nothing of the rows shows on the lock screen; the module and the listening go on, so the
    // rows are the latest ones when the screen is unlocked.
    _showUnlessLocked() {
        const locked = Main.sessionMode.isLocked;
        if (locked)
            this._indicator.menu.close(false);
        this._indicator.container.visible = !locked;
    }

    // Starts lumox-host, which starts the module; the module's own instance control keeps one
    // copy in the session, so a module that another host started already stays the one that
    // runs, and lumox-host shows it.
    _startHost() {
        this._indicator.display(NO_HOST);
        const host = firstFound(HOSTS, this._path, isExecutable);
        if (!host) {
            log(`Lumox: no lumox-host found beside ${this._path}`);
            return;
        }
        const bundle = firstFound(BUNDLES, this._path,
            folder => isExecutable(`${folder}/Contents/MacOS/Lumox`));
        if (!bundle)
            log(`Lumox: no module found beside ${this._path}`);
        let child;
        try {
            child = Gio.Subprocess.new([host, '--model', ...(bundle ? ['--bundle', bundle] : [])],
                Gio.SubprocessFlags.STDIN_PIPE | Gio.SubprocessFlags.STDOUT_PIPE |
                Gio.SubprocessFlags.STDERR_PIPE);
        } catch (e) {
            log(`Lumox: cannot start ${host}: ${e.message}`);
            return;
        }
        this._indicator.display(STARTING);
        const cancellable = new Gio.Cancellable();
        this._host = {child, cancellable, input: child.get_stdin_pipe()};
        this._readLines(child.get_stdout_pipe(), cancellable, line => {
            try {
                this._indicator.display(JSON.parse(line));
            } catch (e) {
                log(`Lumox: lumox-host said what is not its model: ${e.message}`);
            }
        });
        // The module's errors and the report script's, passed on by lumox-host, which leaves
        // out the routine lines of every poll.
        this._readLines(child.get_stderr_pipe(), cancellable, line => log(line));
        child.wait_async(null, () => this._indicator.timed(() => {
            if (this._host?.child !== child)
                return;
            this._stopHost();
            this._indicator.display(NO_HOST);
        }));
    }

    _stopHost() {
        if (!this._host)
            return;
        const {child, cancellable, input} = this._host;
        this._host = null;
        cancellable.cancel();
        // lumox-host ends when its input closes; the signal makes sure.
        input.close(null);
        child.send_signal(15);
    }

    // "start" and "quit" from the menu; "start" with no lumox-host starts one again.
    _command(command) {
        if (!this._host) {
            if (command === 'start')
                this._startHost();
            return;
        }
        const bytes = new GLib.Bytes(new TextEncoder().encode(`${command}\n`));
        this._host.input.write_bytes_async(bytes, GLib.PRIORITY_DEFAULT, null, (stream, result) => {
            try {
                stream.write_bytes_finish(result);
            } catch (e) {
                log(`Lumox: lumox-host did not take "${command}": ${e.message}`);
            }
        });
    }

    // Each line of `stream` to `handle`, read without ever blocking the shell. A line that is
    // no UTF-8 is read with U+FFFD, and the reading goes on: lumox-host must never wait for a
    // pipe that nobody empties.
    _readLines(stream, cancellable, handle) {
        const lines = new Gio.DataInputStream({base_stream: stream});
        const decoder = new TextDecoder();
        const next = () => lines.read_line_async(GLib.PRIORITY_LOW, cancellable,
            (_, result) => this._indicator.timed(() => {
                let bytes;
                try {
                    [bytes] = lines.read_line_finish(result);
                } catch (e) {
                    bytes = null;
                }
                if (bytes === null) {
                    lines.close(null);
                    return;
                }
                handle(decoder.decode(bytes));
                next();
            }));
        next();
    }
}

//@legacy class Extension {
//@legacy     constructor(extension) {
//@legacy         this._path = extension.path;
//@legacy     }
//@legacy
//@legacy     enable() {
//@legacy         this._lumox = new Lumox(this._path);
//@legacy     }
//@legacy
//@legacy     // Enabled in the unlock-dialog session mode too (metadata.json): locking the
//@legacy     // screen must not end the module this extension started, nor its polls, which
//@legacy     // tell what kept the machine awake while nobody was there. The indicator is
//@legacy     // hidden on the lock screen, so nothing shows there; disable() comes at logout,
//@legacy     // or when the extension is turned off.
//@legacy     disable() {
//@legacy         this._lumox.destroy();
//@legacy         this._lumox = null;
//@legacy     }
//@legacy }
//@legacy
//@legacy /* exported init */
//@legacy function init(extension) {
//@legacy     return new Extension(extension);
//@legacy }
//@modules export default class LumoxExtension extends Extension {
//@modules     enable() {
//@modules         this._lumox = new Lumox(this.path);
//@modules     }
//@modules
//@modules     // Enabled in the unlock-dialog session mode too (metadata.json): locking the
//@modules     // screen must not end the module this extension started, nor its polls, which
//@modules     // tell what kept the machine awake while nobody was there. The indicator is
//@modules     // hidden on the lock screen, so nothing shows there; disable() comes at logout,
//@modules     // or when the extension is turned off.
//@modules     disable() {
//@modules         this._lumox.destroy();
//@modules         this._lumox = null;
//@modules     }
//@modules }

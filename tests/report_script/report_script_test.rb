# The report script against captured replies of each source, served by fake `busctl` and
# `pmset` commands first on PATH.
require "minitest/autorun"
require "json"
require "open3"
require "tmpdir"

SCRIPT = File.expand_path("../../resources/Lumox.rb", __dir__)

# Answers `busctl [...] call SERVICE PATH INTERFACE METHOD` from files named after the method
# (and the object for inhibitors), and `pmset -g assertions` from pmset.txt. A missing file
# fails the call, as a missing service does.
FAKE_BUSCTL = <<~'SH'
  #!/bin/sh
  bus=system
  for a in "$@"; do [ "$a" = --user ] && bus=user; done
  while [ "$1" != call ]; do shift; done
  path=$3 method=$5
  case "$method" in
    GetAppId|GetReason|GetFlags) file="$FAKE_DIR/$bus-${path##*/}-$method" ;;
    *) file="$FAKE_DIR/$bus-$method" ;;
  esac
  [ -f "$file.sleep" ] && sleep "$(cat "$file.sleep")"
  [ -f "$file" ] || { echo "Call failed: no such service" >&2; exit 1; }
  cat "$file"
SH

FAKE_PMSET = <<~'SH'
  #!/bin/sh
  [ -f "$FAKE_DIR/pmset.txt" ] || exit 1
  cat "$FAKE_DIR/pmset.txt"
SH

class ReportScriptTest < Minitest::Test
  def setup
    @dir = Dir.mktmpdir("lumox-report")
    @bin = File.join(@dir, "bin")
    Dir.mkdir(@bin)
  end

  def teardown
    FileUtils.remove_entry(@dir)
  end

  def fake(name, script)
    path = File.join(@bin, name)
    File.write(path, script)
    File.chmod(0o755, path)
  end

  def reply(name, type, *values)
    File.binwrite(File.join(@dir, name), JSON.generate({ "type" => type, "data" => values }))
  end

  def gnome_inhibitor(id, app, reason, flags)
    reply("user-Inhibitor#{id}-GetAppId", "s", app)
    reply("user-Inhibitor#{id}-GetReason", "s", reason)
    reply("user-Inhibitor#{id}-GetFlags", "u", flags)
  end

  # Runs the script with only the fakes (and the system's basic tools) on PATH.
  def run_script
    fake("busctl", FAKE_BUSCTL)
    fake("pmset", FAKE_PMSET)
    env = { "PATH" => "#{@bin}:/usr/bin:/bin", "FAKE_DIR" => @dir }
    out, err, status = Open3.capture3(env, "/usr/bin/ruby", SCRIPT)
    assert status.success?, err
    assert_equal "", err
    out
  end

  def report(header, *entries)
    [header, "___", *entries.map { |e| "#{e}." }, "___"].join("\n") + "\n"
  end

  def test_logind_blocking_locks_become_rows
    reply("system-ListInhibitors", "a(ssssuu)", [
      ["sleep", "Firefox", "Playing video", "block", 1000, 10],
      ["idle", "Firefox", "Playing video", "block", 1000, 10],
      ["sleep", "UPower", "Pause device polling", "delay", 0, 11],
      ["handle-lid-switch", "GNOME Shell", "External monitor", "block", 1000, 12],
      ["idle", "Totem", "Weak", "block-weak", 1000, 13],
      ["sleep:idle", "backup", "", "block-weak", 0, 14],
      ["shutdown:sleep", "", "Updating", "block", 0, Process.pid]
    ])
    own = File.read("/proc/#{Process.pid}/comm").strip
    assert_equal report("Lumox power report from logind",
                        "Firefox <- prevents Sleep (Playing video)",
                        "Firefox <- prevents Display Sleep (Playing video)",
                        "backup <- prevents Sleep",
                        "#{own} <- prevents Sleep (Updating)"), run_script
  end

  def test_gnome_session_inhibitors_stand_for_their_summary_lock
    reply("system-ListInhibitors", "a(ssssuu)", [
      ["sleep:idle", "me", "user session inhibited", "block", 1000, 20],
      ["sleep", "Steam", "Downloading", "block", 1000, 21]
    ])
    reply("user-GetInhibitors", "ao",
          ["/org/gnome/SessionManager/Inhibitor1", "/org/gnome/SessionManager/Inhibitor2",
           "/org/gnome/SessionManager/Inhibitor3"])
    gnome_inhibitor(1, "org.gnome.Totem.desktop", "Playing a film", 12)
    gnome_inhibitor(2, "firefox", "Video call", 8)
    gnome_inhibitor(3, "gedit", "Unsaved documents", 1) # logout only: keeps nothing awake
    assert_equal report("Lumox power report from logind, GNOME session",
                        "Steam <- prevents Sleep (Downloading)",
                        "org\u2024gnome\u2024Totem <- prevents Sleep (Playing a film)",
                        "org\u2024gnome\u2024Totem <- prevents Display Sleep (Playing a film)",
                        "firefox <- prevents Display Sleep (Video call)"), run_script
  end

  def test_the_summary_lock_stays_when_the_session_manager_does_not_answer
    reply("system-ListInhibitors", "a(ssssuu)",
          [["sleep", "me", "user session inhibited", "block", 1000, 20]])
    assert_equal report("Lumox power report from logind",
                        "me <- prevents Sleep (user session inhibited)"), run_script
  end

  def test_kde_inhibitions
    reply("user-ListInhibitions", "a(ss)", [["Elisa", "Playing music"], ["KDE Connect", ""]])
    assert_equal report("Lumox power report from KDE", "Elisa <- prevents Sleep (Playing music)",
                        "KDE Connect <- prevents Sleep"), run_script
  end

  def test_pmset_assertion_formats
    File.write(File.join(@dir, "pmset.txt"), <<~'TEXT')
      2026-12-18 13:35:56 +0100
      Assertion status system-wide:
         PreventUserIdleDisplaySleep    1
         PreventSystemSleep             0
         PreventUserIdleSystemSleep     1
      Listed by owning process:
         pid 318(coreaudiod): [0x00000d2e0001a3f4] 00:12:41 PreventUserIdleSleep named: "com.apple.audio.context.preventuseridlesleep"
      	Created for PID: 1250.
         pid 1250(Google Chrome): [0x0000070a000195f0] 00:01:02 PreventUserIdleDisplaySleep named: "Video Wake Lock"
         pid 96(powerd): [0x000000010000012c] 01:05:00 PreventUserIdleSystemSleep named: "Powerd - Prevent sleep while display is on"
         pid 77(caffeinate (x)): [0x0000000a0000aaaa] NoIdleSleepAssertion named: "caffeinate command-line tool"  Timeout will fire in 3588 secs Action=TimeoutActionRelease
         pid 78(old): [0x0000000a0000aaab] NoDisplaySleepAssertion named: "Old style"
         pid 79(sys): [0x0000000a0000aaac] 00:00:01 PreventSystemSleep named: "Backup"
      Kernel Assertions: 0x4=USB
         id=500  level=255 0x4=USB mod=1/1/70 12:00:00 description=com.apple.usb.externaldevice owner=AppleUSBXHCI
    TEXT
    assert_equal report("Lumox power report from pmset",
                        "Google Chrome <- prevents Display Sleep (Video Wake Lock)",
                        "powerd <- prevents Sleep (Powerd - Prevent sleep while display is on)",
                        "caffeinate (x) <- prevents Sleep (caffeinate command-line tool)",
                        "old <- prevents Display Sleep (Old style)",
                        "sys <- prevents Sleep (Backup)"), run_script
  end

  def test_hostile_names_and_reasons_keep_every_row_whole
    hostile = ["a.b", "<- x", "c<d", "e___f", "g|h", "line\nbreak", "tab\tcr\r",
               "prevents Sleep", "prevents Display Sleep", "nul\u0000", "\u{1F600}.", " "]
    reply("system-ListInhibitors", "a(ssssuu)",
          hostile.map { |text| ["idle", text, text, "block", 1000, 1] })
    File.binwrite(File.join(@dir, "pmset.txt"),
                  "   pid 5(bad\xFF\xFE.): [0x1] NoDisplaySleepAssertion named: \"x<-y\"\n".b)
    out = run_script
    sections = out.split("___", -1)
    assert_equal 3, sections.length, out
    entries = sections[1].split(".", -1)[0...-1]
    assert_equal hostile.length + 1, entries.length, out
    entries.each do |entry|
      assert_equal 1, entry.scan("<").length, entry
      assert_match(/\A\n[^|\n]+ <- prevents Display Sleep( \(.+\))?\z/, entry)
      assert_equal 1, entry.scan("prevents Display Sleep").length, entry
      refute_includes entry, "prevents Sleep"
    end
    assert_includes out, "a\u2024b <- prevents Display Sleep (a\u2024b)."
    assert_includes out, "Unknown <- prevents Display Sleep."
    assert_includes out, "bad\uFFFD\uFFFD\u2024 <- prevents Display Sleep (x\u2039-y)."
  end

  def test_missing_failing_and_slow_sources_are_left_out
    File.write(File.join(@dir, "system-ListInhibitors"), "not json")
    reply("user-ListInhibitions", "a(ss)", [["Elisa", "Music"]])
    File.write(File.join(@dir, "user-ListInhibitions.sleep"), "5")
    reply("user-GetInhibitors", "ao", ["/org/gnome/SessionManager/Inhibitor1"])
    reply("user-Inhibitor1-GetAppId", "s", "lonely") # no flags: the inhibitor is passed over
    assert_equal report("Lumox power report from GNOME session"), run_script
  end

  def test_no_source_at_all
    assert_equal report("Lumox power report: no source answered"), run_script
  end
end

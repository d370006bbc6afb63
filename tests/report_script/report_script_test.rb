# The report script in a bundle of its own, against the records a fake collector hands it
# (the real collector against real and mocked sources: tests/sources/).
require "minitest/autorun"
require "open3"
require "tmpdir"
require "fileutils"

SCRIPT = File.expand_path("../../resources/Lumox.rb", __dir__)
REPORT = File.expand_path("../../resources/lumox_report.rb", __dir__)
require REPORT

class ReportScriptTest < Minitest::Test
  def setup
    @dir = Dir.mktmpdir("lumox-report")
    @bundle = File.join(@dir, "Lumox.app", "Contents")
    FileUtils.mkdir_p([File.join(@bundle, "Resources"), File.join(@bundle, "MacOS")])
    FileUtils.cp([SCRIPT, REPORT], File.join(@bundle, "Resources"))
    @apps = File.join(@dir, "share", "applications")
    FileUtils.mkdir_p(@apps)
  end

  def teardown
    FileUtils.remove_entry(@dir)
  end

  # A collector that writes `records` (arrays of fields) as the real one does.
  def collector(*records, sleep: nil)
    File.binwrite(File.join(@dir, "records"), records.flatten.map { |f| "#{f}\0" }.join)
    path = File.join(@bundle, "MacOS", "lumox-collect")
    File.write(path, "#!/bin/sh\n#{sleep ? "sleep #{sleep}\n" : ""}cat '#{@dir}/records'\n")
    File.chmod(0o755, path)
  end

  def desktop_entry(id, text)
    File.write(File.join(@apps, "#{id}.desktop"), text)
  end

  # The script's output; its standard error must be empty, or match `error` when given.
  def run_script(error: nil, env: {})
    env = { "XDG_DATA_DIRS" => File.join(@dir, "share"),
            "XDG_DATA_HOME" => File.join(@dir, "none") }.merge(env)
    out, err, status = Open3.capture3(env, "/usr/bin/ruby",
                                      File.join(@bundle, "Resources", "Lumox.rb"))
    assert status.success?, err
    error ? assert_match(error, err) : assert_equal("", err)
    out
  end

  def report(header, *entries)
    [header, "___", *entries.map { |e| "#{e}." }, "___"].join("\n") + "\n"
  end

  USER = ["user", "me"].freeze

  def lock(what, who, why, mode, pid = 10)
    ["lock", what, who, why, mode, "1000", pid.to_s]
  end

  def test_logind_kinds_and_modes
    collector(USER, %w[source logind],
              lock("sleep", "Firefox", "Playing video", "block"),
              lock("idle", "Firefox", "Playing video", "block"),
              lock("sleep", "UPower", "Pause device polling", "delay"),
              lock("handle-lid-switch", "GNOME Shell", "External monitor", "block"),
              lock("shutdown", "apt", "Upgrading", "block"),
              lock("idle", "Totem", "Weak", "block-weak"),
              lock("sleep:idle", "backup", "", "block-weak"),
              lock("shutdown:sleep", "", "Updating", "block", Process.pid))
    own = File.read("/proc/#{Process.pid}/comm").strip
    assert_equal report("Lumox power report from logind",
                        "Firefox <- prevents Sleep (Playing video)",
                        "Firefox <- prevents Display Sleep (Playing video)",
                        "Totem <- prevents Display Sleep (Weak)",
                        "backup <- prevents Sleep", "backup <- prevents Display Sleep",
                        "#{own} <- prevents Sleep (Updating)"), run_script
  end

  def test_gnome_flags_and_the_session_managers_own_lock
    collector(USER, %w[source logind],
              lock("sleep", "me", "user session inhibited", "block", 20),
              lock("sleep", "me", "user session inhibited", "block", 21), # an impostor
              lock("sleep", "other", "user session inhibited", "block", 20),
              %w[source gnome], ["gnome-manager", "20"],
              %w[gnome logout-only Unsaved 1], %w[gnome switch x 2], %w[gnome suspend Copying 4],
              %w[gnome idle Watching 8], %w[gnome both Film 12], %w[gnome mount Disk 16])
    assert_equal report("Lumox power report from logind, GNOME session",
                        "me <- prevents Sleep (user session inhibited)",
                        "other <- prevents Sleep (user session inhibited)",
                        "suspend <- prevents Sleep (Copying)",
                        "idle <- prevents Display Sleep (Watching)",
                        "both <- prevents Sleep (Film)", "both <- prevents Display Sleep (Film)"),
                 run_script
  end

  def test_the_summary_lock_stays_when_the_session_manager_does_not_answer
    collector(USER, %w[source logind], lock("sleep", "me", "user session inhibited", "block", 20))
    assert_equal report("Lumox power report from logind",
                        "me <- prevents Sleep (user session inhibited)"), run_script
  end

  def test_kde_kinds_and_the_logind_locks_it_mirrors
    collector(USER, %w[source logind], lock("sleep", "Steam", "Downloading", "block"),
              lock("idle", "mpv", "Playing", "block"),
              %w[source kde], ["kde", "", "Elisa", "Playing music", ""],
              ["kde", "", "KDE Connect", "", ""], ["kde", "idle", "Haruna", "Video", "block"],
              ["kde", "sleep:idle", "Both", "x", "block"],
              ["kde", "sleep", "Steam", "Downloading", "block"], ["kde", "", "mpv", "Playing", ""])
    assert_equal report("Lumox power report from logind, KDE",
                        "Steam <- prevents Sleep (Downloading)",
                        "mpv <- prevents Display Sleep (Playing)",
                        "Elisa <- prevents Sleep (Playing music)", "KDE Connect <- prevents Sleep",
                        "Haruna <- prevents Display Sleep (Video)", "Both <- prevents Sleep (x)",
                        "Both <- prevents Display Sleep (x)"), run_script
  end

  def test_application_ids_read_as_their_names
    desktop_entry("org.gnome.Totem", "[Desktop Entry]\nType=Application\nName[de]=Filme\n" \
                                     "Name=Videos\nIcon=org.gnome.Totem\n[Desktop Action x]\nName=No\n")
    desktop_entry("firefox-esr", "[Desktop Action new]\nName=New Window\n[Desktop Entry]\nName=Firefox ESR\n")
    collector(USER, %w[source gnome], %w[gnome org.gnome.Totem.desktop Film 8],
              %w[gnome firefox-esr Call 8], %w[gnome org.example.NoEntry x 8],
              %w[gnome steam x 4], %w[gnome ../etc/passwd x 4])
    assert_equal report("Lumox power report from GNOME session",
                        "Videos <- prevents Display Sleep (Film)",
                        "Firefox ESR <- prevents Display Sleep (Call)",
                        "NoEntry <- prevents Display Sleep (x)", "steam <- prevents Sleep (x)",
                        "\u2024\u2024/etc/passwd <- prevents Sleep (x)"), run_script
  end

  HOSTILE = ["a.b", "<- x", "c<d", "e___f", "g|h", "line\nbreak", "tab\tcr\r",
             "prevents Sleep", "prevents Display Sleep", "c1 \u009b31m csi \u0085 nel",
             "\u{1F600}.", " ", "r" * 100_000].freeze

  def test_hostile_names_and_reasons_keep_every_row_whole
    collector(USER, %w[source logind], *HOSTILE.map { |text| lock("idle", text, text, "block") })
    out = run_script
    sections = out.split("___", -1)
    assert_equal 3, sections.length, out
    entries = sections[1].split(".", -1)[0...-1]
    assert_equal HOSTILE.length, entries.length, out
    entries.each do |entry|
      assert_equal 1, entry.scan("<").length, entry
      assert_match(/\A\n[^|\n]+ <- prevents Display Sleep( \(.+\))?\z/, entry)
      assert_equal 1, entry.scan("prevents Display Sleep").length, entry
      refute_includes entry, "prevents Sleep"
      refute_match(/[\u0000-\u001f\u007f-\u009f]/, entry.delete_prefix("\n"))
    end
    assert_includes out, "\nb <- prevents Display Sleep (a\u2024b)." # a reverse-DNS name
    assert_includes out, "Unknown <- prevents Display Sleep."
    assert_includes out, "c1 31m csi nel <- prevents Display Sleep"
  end

  def test_malformed_late_and_missing_collectors
    collector(USER, %w[source logind], ["lock", "sleep", "cut short"])
    assert_equal report("Lumox power report from logind"), run_script
    collector(%w[source logind], lock("sleep", "a", "b", "block"), sleep: 5)
    assert_equal report("Lumox power report: no source answered"), run_script
    File.delete(File.join(@bundle, "MacOS", "lumox-collect"))
    assert_equal report("Lumox power report: no source answered"), run_script
  end

  def test_pmset_assertion_formats
    pmset = <<~'TEXT'
      Listed by owning process:
         pid 318(coreaudiod): [0x00000d2e0001a3f4] 00:12:41 PreventUserIdleSleep named: "com.apple.audio.context.preventuseridlesleep"
         pid 1250(Google Chrome): [0x0000070a000195f0] 00:01:02 PreventUserIdleDisplaySleep named: "Video Wake Lock"
         pid 77(caffeinate (x)): [0x0000000a0000aaaa] NoIdleSleepAssertion named: "caffeinate command-line tool"  Timeout will fire in 3588 secs
         pid 78(old): [0x0000000a0000aaab] NoDisplaySleepAssertion named: "Old style"
    TEXT
    pmset = pmset.b + "   pid 5(bad\xFF.): [0x1] PreventSystemSleep named: \"x<-y\"\n".b
    bin = File.join(@dir, "bin")
    Dir.mkdir(bin)
    File.binwrite(File.join(@dir, "pmset.txt"), pmset.b)
    File.write(File.join(bin, "pmset"), "#!/bin/sh\ncat '#{@dir}/pmset.txt'\n")
    File.chmod(0o755, File.join(bin, "pmset"))
    path = ENV["PATH"]
    ENV["PATH"] = "#{bin}:#{path}"
    assert_equal ["Google Chrome <- prevents Display Sleep (Video Wake Lock)",
                  "caffeinate (x) <- prevents Sleep (caffeinate command-line tool)",
                  "old <- prevents Display Sleep (Old style)",
                  "bad\uFFFD\u2024 <- prevents Sleep (x\u2039-y)"], LumoxReport.pmset
  ensure
    ENV["PATH"] = path
  end

  def test_runs_without_rubygems
    assert_equal "#!/usr/bin/ruby --disable-gems", File.foreach(SCRIPT).first.chomp
    probe = File.join(@bundle, "Resources", "Lumox.rb")
    File.write(probe, File.read(SCRIPT) + "\nputs defined?(Gem).inspect\n")
    collector(USER)
    assert_equal "nil", run_script.lines.last.chomp
  end

  # The compiled report of the built bundle (ctest names it), for this test's bundle.
  def copy_compiled_report(to)
    built = File.join(ENV.fetch("LUMOX_BUNDLE", ""), "Contents", "Resources", "lumox_report.iseq")
    skip "no built bundle with a compiled report (LUMOX_BUNDLE)" unless File.file?(built)
    FileUtils.cp(built, to) # newer than this bundle's copy of the source
  end

  def test_the_compiled_report_serves_until_its_source_changes
    collector(USER, %w[source logind], lock("sleep", "Steam", "Downloading", "block"))
    expected = report("Lumox power report from logind", "Steam <- prevents Sleep (Downloading)")
    assert_equal expected, run_script
    resources = File.join(@bundle, "Resources")
    source = File.join(resources, "lumox_report.rb")
    compiled = File.join(resources, "lumox_report.iseq")
    copy_compiled_report(compiled)
    File.write(source, File.read(source).sub("Lumox power report from", "Changed report from"))
    File.utime(Time.now - 60, Time.now - 60, source) # the compiled form is the newer
    assert_equal expected, run_script
    File.utime(Time.now + 60, Time.now + 60, source) # the source changed since
    assert_equal expected.sub("Lumox power report", "Changed report"), run_script
  end

  def test_a_compiled_report_this_ruby_cannot_take_leaves_the_source_to_serve
    collector(USER, %w[source logind], lock("idle", "mpv", "Playing", "block"))
    expected = report("Lumox power report from logind", "mpv <- prevents Display Sleep (Playing)")
    compiled = File.join(@bundle, "Resources", "lumox_report.iseq")
    copy_compiled_report(compiled)
    whole = File.binread(compiled)
    other_ruby = whole.dup
    other_ruby[4, 4] = [99].pack("L") # the major version in Ruby's header
    ["no compiled code at all, and long enough to be taken for a header", whole[0, 40],
     whole + "more", other_ruby].each do |bad|
      File.binwrite(compiled, bad)
      assert_equal expected, run_script(error: /\ALumox.rb: the compiled report cannot be used/)
    end
  end

  def test_an_error_of_the_report_itself_shows_once
    resources = File.join(@bundle, "Resources")
    source = File.join(resources, "lumox_report.rb")
    File.write(source, "$stderr.puts 'loaded'\nraise 'the report broke'\n")
    compiled = File.join(resources, "lumox_report.iseq")
    [false, true].each do |with_compiled|
      if with_compiled
        File.binwrite(compiled, RubyVM::InstructionSequence.compile(File.read(source)).to_binary)
      end
      env = { "XDG_DATA_HOME" => File.join(@dir, "none") }
      out, err, status = Open3.capture3(env, "/usr/bin/ruby", File.join(resources, "Lumox.rb"))
      refute status.success?
      assert_equal "", out
      assert_equal 1, err.scan("loaded").size, err # not loaded again from the source
      assert_match(/the report broke/, err)
      refute_match(/cannot be used/, err)
    end
  end

  NO_BUS = { "DBUS_SYSTEM_BUS_ADDRESS" => "unix:path=/nonexistent/system",
             "DBUS_SESSION_BUS_ADDRESS" => "unix:path=/nonexistent/session" }.freeze

  # The collector built into this Ruby gives what the program gives; a file this Ruby cannot
  # load leaves the program to serve.
  def test_the_collector_extension_or_else_the_program
    built = File.expand_path(File.join(ENV.fetch("LUMOX_BUNDLE", ""), "Contents", "MacOS"))
    extension = File.join(built, "lumox_collect.so")
    skip "no built collector extension (LUMOX_BUNDLE)" unless File.file?(extension)
    program, = Open3.capture2(NO_BUS, File.join(built, "lumox-collect"))
    loaded, = Open3.capture2(NO_BUS, "/usr/bin/ruby", "--disable-gems", "-e",
                             "require ARGV[0]; print LumoxCollect.records", extension)
    assert_equal program, loaded
    refute_empty loaded

    # The fake program's rows show only when the extension does not load.
    collector(USER, %w[source logind], lock("sleep", "Steam", "Downloading", "block"))
    placed = File.join(@bundle, "MacOS", "lumox_collect.so")
    FileUtils.cp(extension, placed)
    assert_equal report("Lumox power report: no source answered"), run_script(env: NO_BUS)
    File.write(placed, "not a shared object")
    assert_equal report("Lumox power report from logind", "Steam <- prevents Sleep (Downloading)"),
                 run_script(env: NO_BUS)
  end
end

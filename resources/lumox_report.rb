# Lumox's power report: which processes keep the machine or its display from sleeping. Lumox.rb
# beside this file is what the module runs; it loads this report, compiled where it can.
#
# Prints one header line, then a section between two "___" lines with one entry a line:
#
#   Firefox <- prevents Display Sleep (Playing video).
#
# On Linux one program of the bundle, lumox-collect (beside the module in Contents/MacOS),
# asks every source at once and hands over plain records; on macOS `pmset -g assertions` is
# read. The header names the sources that answered:
#   logind         block and block-weak locks on sleep and idle
#   GNOME session  the session manager's inhibitors (suspend and idle flags)
#   KDE            PowerDevil's inhibitions, with their kind where Plasma gives it
#   pmset          the power assertions of macOS
#
# Standard library only, and not even RubyGems: each poll starts Ruby for this.

module LumoxReport
  SLEEP = "prevents Sleep"
  DISPLAY_SLEEP = "prevents Display Sleep"
  DEADLINE = 2.0 # seconds for any one command
  # The bundle's Resources folder, which Lumox.rb names before it loads the report: a compiled
  # report does not know where it lies.
  RESOURCES = File.expand_path(__dir__) unless const_defined?(:RESOURCES)
  COLLECTOR = File.expand_path("../MacOS/lumox-collect", RESOURCES)
  # The same collector, built as an extension of the Ruby the module runs: loaded into this
  # process, it spares each poll the start of another.
  COLLECTOR_EXTENSION = File.expand_path("../MacOS/lumox_collect.so", RESOURCES)
  LARGE_OUTPUT = 1 << 20 # bytes

  module_function

  # Free text made safe for the report: the characters that end or cut an entry, a "|" (which
  # the reader drops), "___", line breaks and C0 and C1 controls are replaced by look-alikes or
  # spaces, and the two phrases cannot be spelled by a name or a reason. Most texts hold none
  # of these, so each replacement runs only where it has something to replace.
  UNSAFE_CHARACTER = /[\u0000-\u001f\u007f-\u009f\u2028\u2029.<|]/
  LOOK_ALIKES = Hash.new(" ").merge("." => "\u2024", "<" => "\u2039", "|" => "\u00a6").freeze

  def clean(text)
    s = text.to_s
    s = s.dup.force_encoding(Encoding::UTF_8) unless s.encoding == Encoding::UTF_8
    s = s.scrub("\uFFFD") unless s.valid_encoding?
    s = s.gsub(UNSAFE_CHARACTER, LOOK_ALIKES) if s.match?(UNSAFE_CHARACTER)
    s = s.gsub(/_{3,}/) { |run| "\uff3f" * run.length } if s.include?("___")
    s = s.gsub("prevents ", "prevents\u00a0") if s.include?("prevents ")
    s = s.squeeze(" ") if s.include?("  ")
    s.strip
  end

  def row(name, effect, reason)
    name = clean(name)
    name = "Unknown" if name.empty?
    reason = clean(reason)
    reason.empty? ? "#{name} <- #{effect}" : "#{name} <- #{effect} (#{reason})"
  end

  # The rows of one inhibitor of any source: one for system sleep, one for the display's, as it
  # holds off either.
  def inhibitor_rows(name, reason, sleep:, display:)
    [(row(name, SLEEP, reason) if sleep), (row(name, DISPLAY_SLEEP, reason) if display)].compact
  end

  # --- names a person knows ----------------------------------------------------------------

  APPLICATION_DIRS = begin
    home = ENV["XDG_DATA_HOME"].to_s
    home = File.join(ENV["HOME"].to_s, ".local/share") unless home.start_with?("/")
    dirs = ENV["XDG_DATA_DIRS"].to_s.split(":").select { |d| d.start_with?("/") }
    dirs = %w[/usr/local/share /usr/share] if dirs.empty?
    [home, *dirs].map { |d| File.join(d, "applications") }
  end.freeze

  # The Name= of the desktop entry "<id>.desktop", found as the desktop finds it: the first
  # applications folder that has it wins.
  def desktop_entry_name(id)
    return nil if id.empty? || id.include?("/") || id.start_with?(".")
    APPLICATION_DIRS.each do |dir|
      path = File.join(dir, "#{id}.desktop")
      next unless File.file?(path)
      in_entry = false
      File.foreach(path, encoding: "UTF-8") do |line|
        line = line.scrub.strip
        in_entry = line == "[Desktop Entry]" if line.start_with?("[")
        return line.delete_prefix("Name=").strip if in_entry && line.start_with?("Name=")
      end
      return nil
    end
    nil
  rescue SystemCallError, IOError
    nil
  end

  REVERSE_DNS = /\A[A-Za-z][\w-]*(\.[A-Za-z0-9_-]+)+\z/

  # An application id as a person reads it: its desktop entry's name, or the last part of a
  # reverse-DNS id ("org.gnome.Totem" without an entry: "Totem"), or the text as it is.
  def app_name(id)
    id = id.to_s.strip.delete_suffix(".desktop")
    (@app_names ||= {})[id] ||=
      desktop_entry_name(id) || (REVERSE_DNS.match?(id) ? id.split(".").last : id)
  end

  # --- running commands ------------------------------------------------------------------------

  # Standard output of a command, or nil when it cannot run, fails or passes the deadline.
  def capture(*command)
    reader, writer = IO.pipe
    pid = Process.spawn(*command, out: writer, err: File::NULL, in: File::NULL, pgroup: true)
    writer.close
    output = +""
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + DEADLINE
    left = -> { deadline - Process.clock_gettime(Process::CLOCK_MONOTONIC) }
    closed = false
    until closed || left.call <= 0 || !IO.select([reader], nil, nil, left.call)
      chunk = reader.read_nonblock(65_536, exception: false)
      closed = chunk.nil?
      output << chunk if chunk.is_a?(String)
    end
    reader.close
    # The command closes its output as it exits; give it until the deadline to be done.
    status = nil
    while closed && left.call > 0
      status = Process.wait2(pid, Process::WNOHANG)&.last
      break if status
      sleep 0.001
    end
    unless status
      begin
        Process.kill(:KILL, -pid) # with anything it started
      rescue SystemCallError
        nil
      end
      Process.waitpid(pid)
      return nil
    end
    status.success? ? output : nil
  rescue SystemCallError, IOError
    nil
  end

  # --- the collector's records (collector/records.h) ----------------------------------------

  RECORD_FIELDS = { "source" => 1, "user" => 1, "lock" => 6, "gnome-manager" => 1,
                    "gnome" => 3, "kde" => 4 }.freeze

  # The records grouped by kind: { "lock" => [[what, who, ...], ...], ... }. Records of a kind
  # this script does not know end the reading: their length is unknown.
  def records(bytes)
    fields = bytes.force_encoding(Encoding::UTF_8).split("\0", -1)
    fields.pop if fields.last == ""
    grouped = Hash.new { |hash, kind| hash[kind] = [] }
    until fields.empty?
      kind = fields.shift
      count = RECORD_FIELDS[kind]
      break unless count && fields.length >= count
      grouped[kind] << fields.shift(count)
    end
    grouped
  end

  def process_name(pid)
    File.read("/proc/#{Integer(pid)}/comm").strip
  rescue SystemCallError, ArgumentError, TypeError
    ""
  end

  BLOCKING = %w[block block-weak].freeze

  # logind's locks: "sleep" in block or block-weak mode holds off system sleep, "idle" in either
  # mode (logind's idle action honours block-weak too) the display's. Delay and handle-* locks
  # keep nothing awake. gnome-session's own summary lock, taken in the user's name by the
  # process that owns the session manager's bus name, is left out: its inhibitors stand for it.
  def logind_rows(grouped)
    user = grouped["user"].dig(0, 0)
    manager = grouped["gnome-manager"].dig(0, 0)
    grouped["lock"].flat_map do |what, who, why, mode, _uid, pid|
      next [] unless BLOCKING.include?(mode)
      next [] if manager && pid == manager && who == user
      name = who.empty? ? process_name(pid) : app_name(who)
      kinds = what.split(":")
      inhibitor_rows(name, why, sleep: kinds.include?("sleep"), display: kinds.include?("idle"))
    end
  end

  # GsmInhibitorFlag: what a session manager inhibitor holds off.
  GSM_INHIBIT_LOGOUT = 1
  GSM_INHIBIT_SWITCH_USER = 2
  GSM_INHIBIT_SUSPEND = 4
  GSM_INHIBIT_IDLE = 8
  GSM_INHIBIT_AUTOMOUNT = 16

  def gnome_rows(grouped)
    grouped["gnome"].flat_map do |app, reason, flags|
      flags = Integer(flags, exception: false) || 0
      inhibitor_rows(app_name(app), reason, sleep: flags.anybits?(GSM_INHIBIT_SUSPEND),
                                            display: flags.anybits?(GSM_INHIBIT_IDLE))
    end
  end

  # PowerDevil lists a copy of every blocking logind lock on sleep or idle beside its own
  # inhibitions; each is shown once, from logind. Where PowerDevil gives the kind ("sleep",
  # "idle"), it is used; an inhibition without one holds off sleep.
  def kde_rows(grouped)
    mirrored = grouped["lock"].filter_map do |what, who, why, mode, _uid, _pid|
      [who, why] if BLOCKING.include?(mode) && (what.split(":") & %w[sleep idle]).any?
    end
    grouped["kde"].flat_map do |what, who, why, _mode|
      next [] if mirrored.include?([who, why])
      kinds = what.empty? ? ["sleep"] : what.split(":")
      inhibitor_rows(app_name(who), why, sleep: kinds.include?("sleep"),
                                         display: kinds.include?("idle"))
    end
  end

  SOURCE_NAMES = { "logind" => "logind", "gnome" => "GNOME session", "kde" => "KDE" }.freeze

  # { source name => its rows } for the sources that answered.
  # The collector's records: from the extension where this Ruby loads it, else from the program.
  def collector_records
    if File.file?(COLLECTOR_EXTENSION)
      begin
        require COLLECTOR_EXTENSION
        return LumoxCollect.records
      rescue LoadError
        nil # built for another Ruby, or damaged
      end
    end
    File.executable?(COLLECTOR) ? capture(COLLECTOR) : nil
  end

  def collected
    out = collector_records
    return {} unless out
    # Garbage collection is off for the run (Lumox.rb), which is short; a large output turns it
    # back on so that its copies do not pile up.
    GC.enable if out.bytesize > LARGE_OUTPUT
    grouped = records(out)
    answered = grouped["source"].map(&:first)
    rows = { "logind" => -> { logind_rows(grouped) }, "gnome" => -> { gnome_rows(grouped) },
             "kde" => -> { kde_rows(grouped) } }
    answered.select { |source| rows.key?(source) }
            .to_h { |source| [SOURCE_NAMES[source], rows[source].call] }
  end

  # --- macOS -------------------------------------------------------------------------------

  PMSET_EFFECTS = {
    "PreventUserIdleSystemSleep" => SLEEP,
    "PreventSystemSleep" => SLEEP,
    "NoIdleSleepAssertion" => SLEEP,
    "PreventUserIdleDisplaySleep" => DISPLAY_SLEEP,
    "NoDisplaySleepAssertion" => DISPLAY_SLEEP
  }.freeze

  # "pid 1250(Google Chrome): [0x0000070a000195f0] 00:01:02 PreventUserIdleDisplaySleep
  # named: "Video Wake Lock"", with or without the age, and with anything after the name.
  PMSET_LINE = /\A\s*pid\s+\d+\((?<process>.*?)\):\s+\[0x\h+\]\s+(?:[\d:]+\s+)?
                (?<type>\w+)\s+named:\s+"(?<named>.*)"/x

  def pmset
    out = capture("pmset", "-g", "assertions")
    return nil unless out
    lines = out.force_encoding(Encoding::UTF_8).scrub("\uFFFD").split("\n")
    lines.filter_map do |line|
      m = PMSET_LINE.match(line)
      effect = m && PMSET_EFFECTS[m[:type]]
      effect && row(m[:process], effect, m[:named])
    end
  end

  def report
    answered = if RUBY_PLATFORM.include?("darwin")
                 { "pmset" => pmset }.compact
               else
                 collected
               end
    header = if answered.empty?
               "Lumox power report: no source answered"
             else
               "Lumox power report from #{answered.keys.join(", ")}"
             end
    entries = answered.values.flatten.map { |entry| "#{entry}." }
    [header, "___", *entries, "___"].join("\n") + "\n"
  end
end

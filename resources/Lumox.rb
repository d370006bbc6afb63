# Lumox's power report: which processes keep the machine or its display from sleeping.
#
# Prints one header line, then a section between two "___" lines with one entry a line:
#
#   Firefox <- prevents Display Sleep (Playing video).
#
# Sources, each asked only where its command answers; a missing or failing source is left
# out, and the header names the ones that answered:
#   logind        `busctl` on the system bus: ListInhibitors (block and block-weak locks)
#   GNOME session `busctl --user`: the session manager's inhibitors (suspend and idle flags)
#   KDE           `busctl --user`: PowerDevil's PolicyAgent inhibitions
#   pmset         `pmset -g assertions` on macOS
#
# Standard library only; the sources are asked at once, each with a short deadline.

require "json"

module LumoxReport
  SLEEP = "prevents Sleep"
  DISPLAY_SLEEP = "prevents Display Sleep"
  DEADLINE = 2.0 # seconds for any one command

  module_function

  # Free text made safe for the report: the characters that end or cut an entry, a "|" (which
  # the reader drops), "___" and line breaks are replaced by look-alikes or spaces, and the two
  # phrases cannot be spelled by a name or a reason.
  def clean(text)
    s = text.to_s.dup.force_encoding(Encoding::UTF_8).scrub("\uFFFD")
    s = s.gsub(/[\u0000-\u001f\u007f\u0085\u2028\u2029]/, " ")
    s = s.tr(".", "\u2024").tr("<", "\u2039").tr("|", "\u00a6")
    s = s.gsub(/_{3,}/) { |run| "\uff3f" * run.length }
    s = s.gsub("prevents ", "prevents\u00a0")
    s.squeeze(" ").strip
  end

  def row(name, effect, reason)
    name = clean(name)
    name = "Unknown" if name.empty?
    reason = clean(reason)
    reason.empty? ? "#{name} <- #{effect}" : "#{name} <- #{effect} (#{reason})"
  end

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

  # The reply's values of `busctl --json=short call`, or nil.
  def bus_call(user, *arguments)
    command = ["busctl", "--json=short", "--timeout=#{DEADLINE.to_i}"]
    command << "--user" if user
    out = capture(*command, "call", *arguments)
    out && JSON.parse(out).fetch("data")
  rescue JSON::ParserError, KeyError, TypeError
    nil
  end

  def process_name(pid)
    File.read("/proc/#{Integer(pid)}/comm").strip
  rescue SystemCallError, ArgumentError, TypeError
    ""
  end

  # gnome-session mirrors the inhibitors that it holds in one logind lock of its own.
  SESSION_SUMMARY = "user session inhibited"

  # logind's inhibitors: [what, who, why, mode, uid, pid]. Delay locks and handle-* locks keep
  # nothing awake; "sleep" blocks system sleep, "idle" the display's. Gives the rows, each
  # with whether it is gnome-session's summary lock.
  def logind
    data = bus_call(false, "org.freedesktop.login1", "/org/freedesktop/login1",
                    "org.freedesktop.login1.Manager", "ListInhibitors")
    return nil unless data.is_a?(Array) && data.first.is_a?(Array)
    data.first.flat_map do |what, who, why, mode, _uid, pid|
      name = who.to_s.empty? ? process_name(pid) : who
      kinds = what.to_s.split(":")
      rows = []
      rows << row(name, SLEEP, why) if kinds.include?("sleep") && %w[block block-weak].include?(mode)
      rows << row(name, DISPLAY_SLEEP, why) if kinds.include?("idle") && mode == "block"
      rows.map { |entry| [entry, why == SESSION_SUMMARY] }
    end
  end

  # GsmInhibitorFlag: what a session manager inhibitor holds off.
  GSM_INHIBIT_LOGOUT = 1
  GSM_INHIBIT_SWITCH_USER = 2
  GSM_INHIBIT_SUSPEND = 4
  GSM_INHIBIT_IDLE = 8
  GSM_INHIBIT_AUTOMOUNT = 16

  GNOME_MANAGER = ["org.gnome.SessionManager", "/org/gnome/SessionManager",
                   "org.gnome.SessionManager"].freeze

  def gnome_session
    data = bus_call(true, *GNOME_MANAGER, "GetInhibitors")
    return nil unless data.is_a?(Array) && data.first.is_a?(Array)
    inhibitors = data.first.map do |path|
      Thread.new do
        ask = lambda do |method|
          reply = bus_call(true, "org.gnome.SessionManager", path.to_s,
                           "org.gnome.SessionManager.Inhibitor", method)
          reply.is_a?(Array) ? reply.first : nil
        end
        [ask.call("GetAppId"), ask.call("GetReason"), ask.call("GetFlags")]
      end
    end
    inhibitors.map(&:value).flat_map do |app, reason, flags|
      next [] unless flags.is_a?(Integer)
      name = app.to_s.sub(/\.desktop\z/, "")
      rows = []
      rows << row(name, SLEEP, reason) if flags.anybits?(GSM_INHIBIT_SUSPEND)
      rows << row(name, DISPLAY_SLEEP, reason) if flags.anybits?(GSM_INHIBIT_IDLE)
      rows
    end
  end

  # PowerDevil lists (application, reason) pairs of the inhibitions that hold off suspend.
  def kde
    data = bus_call(true, "org.kde.Solid.PowerManagement.PolicyAgent",
                    "/org/kde/Solid/PowerManagement/PolicyAgent",
                    "org.kde.Solid.PowerManagement.PolicyAgent", "ListInhibitions")
    return nil unless data.is_a?(Array) && data.first.is_a?(Array)
    data.first.map { |app, reason| row(app, SLEEP, reason) }
  end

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

  # A source that fails in a way not foreseen is left out like one that is missing.
  def ask(source)
    Thread.new do
      Thread.current.report_on_exception = false
      begin
        send(source)
      rescue StandardError
        nil
      end
    end
  end

  def report
    asked = { "logind" => ask(:logind), "GNOME session" => ask(:gnome_session),
              "KDE" => ask(:kde), "pmset" => ask(:pmset) }
    answered = asked.transform_values(&:value).compact
    if answered["logind"]
      # Where the session manager answered, its inhibitors stand for its summary lock.
      summary_listed = answered.key?("GNOME session")
      answered["logind"] = answered["logind"].reject { |_, summary| summary && summary_listed }
                                             .map(&:first)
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

$stdout.write(LumoxReport.report) if $PROGRAM_NAME == __FILE__

#!/usr/bin/env bash
# The Debian package: its contents, then (as root) installed with dpkg, its programs run, and
# removed again with nothing left behind. Usage: tests/install/package_test.sh PACKAGE.deb
set -euo pipefail
deb=$1
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for path in /usr/bin/lumox-host /usr/bin/lumox-tray \
  /usr/libexec/lumox/Lumox.app/Contents/MacOS/Lumox \
  /usr/libexec/lumox/Lumox.app/Contents/MacOS/lumox-collect \
  /usr/libexec/lumox/Lumox.app/Contents/Resources/Lumox.rb \
  /usr/libexec/lumox/Lumox.app/Contents/Resources/report_loader.rb \
  /usr/libexec/lumox/Lumox.app/Contents/Resources/lumox_report.rb \
  /usr/libexec/lumox/Lumox.app/Contents/Resources/lumox_report.iseq \
  /usr/share/applications/lumox-tray.desktop /etc/xdg/autostart/lumox-tray.desktop \
  /usr/lib/systemd/user/lumox-tray.service /usr/share/man/man1/lumox-tray.1.gz \
  /usr/share/icons/hicolor/scalable/apps/lumox-display.svg /usr/share/doc/lumox/copyright \
  /usr/share/lumox/icons/hicolor/index.theme \
  /usr/share/bash-completion/completions/lumox-host /usr/share/zsh/vendor-completions/_lumox-host \
  /usr/share/gnome-shell/extensions/lumox@qelo/extension.js; do
  grep -qx "$path" <<<"$contents" || { echo "package lacks $path" >&2; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q '\bruby\b' || { echo "package does not depend on ruby" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "package_test: not root, so the package is not installed here (contents checked)"
  exit 0
fi
if dpkg-query -W -f='${Status}' lumox 2>/dev/null | grep -q "install ok installed"; then
  echo "package_test: a lumox package is installed here already; not installing over it" \
    "(contents checked)"
  exit 0
fi
dpkg -i "$deb" >/dev/null
lumox-host --version | grep -q '^lumox-host 1.0$'
lumox-tray --version | grep -q '^lumox-tray 1.0$'
test -x /usr/libexec/lumox/Lumox.app/Contents/MacOS/Lumox
# The compiled report serves only when it is not older than its source.
resources=/usr/libexec/lumox/Lumox.app/Contents/Resources
[ ! "$resources/lumox_report.rb" -nt "$resources/lumox_report.iseq" ] ||
  { echo "the installed compiled report is older than its source" >&2; exit 1; }
dpkg --purge lumox >/dev/null
left=$(while read -r path; do [ -f "$path" ] && echo "$path"; done <<<"$contents" || true)
[ -z "$left" ] || { echo "left behind after removal: $left" >&2; exit 1; }
for dir in /usr/libexec/lumox /usr/share/doc/lumox /usr/share/lumox \
  /usr/share/gnome-shell/extensions/lumox@qelo; do
  [ ! -e "$dir" ] || { echo "left behind after removal: $dir" >&2; exit 1; }
done
echo "package_test: installed, run and removed without a trace"

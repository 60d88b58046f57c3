#!/usr/bin/env bash
# Installs the Debian package on this machine with dpkg -i (as root) and, from
# the installed files alone, lays out the demo, checks its configuration with
# bootcheck and serves it with nshost, asking the sample engine for a page.
# The package is removed again at the end.
#   tests/install/package_test.sh build/default/ns-plugin_1.0.0_amd64.deb
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 PACKAGE.deb (exactly one)" >&2
  exit 2
fi
deb=$1
if [[ $(id -u) -ne 0 ]]; then
  echo "$0: dpkg -i needs root" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ns_package.XXXXXX")
server=
cleanup() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  dpkg --purge ns-plugin >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work/nshost.out" "$work"/demo/logs/*; do
    [[ -f $log ]] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

dpkg -i "$deb"
# Only what the package installed: no build tree on the path.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
for program in bootcheck nshost ns-plugin-demo; do
  [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not in /usr/bin"
done
echo "installed: $(bootcheck --version)"

ns-plugin-demo --layout "$work/demo" || fail "ns-plugin-demo --layout"
conf=$work/demo/conf/bootstrap.properties
bootcheck --level 'ERROR|WARNING' "$conf" || fail "bootcheck refuses the demo configuration"
bootcheck --settings --level ERROR "$conf" >"$work/settings" || fail "bootcheck --settings"
grep -qx 'kel.adminqueue=admin # file' "$work/settings" || fail "settings lack the admin queue"

# Serve the demo on a free port; a port that is taken makes nshost exit.
page=
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  nshost -d "$work/demo/conf" -p "$port" >"$work/nshost.out" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    if page=$(curl -fsS "http://127.0.0.1:$port/servlet/hello" 2>/dev/null); then
      break 2
    fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
done
[[ -n $server ]] || fail "nshost did not serve the demo (attempt $attempt)"
[[ $page == *"Hello from the sample engine"* ]] || fail "unexpected page: $page"

# A clean stop runs the plug-in's restart hook and exits 0.
kill -TERM "$server"
status=0
wait "$server" || status=$?
server=
((status == 0)) || fail "nshost exited with $status after SIGTERM"
echo "package_test: ok (demo served on port $port from the installed files)"

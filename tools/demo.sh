#!/usr/bin/env bash
# Lays out the demo under BUILD_DIR/demo and runs nshost in the foreground.
# Usage: tools/demo.sh BUILD_DIR [PORT]   (Ctrl-C stops it)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [PORT]}
port=${2:-8080}
demo=$build/demo
"$(dirname "$0")/layout-demo.sh" "$build" "$demo"

base=http://127.0.0.1:$port
cat <<TEXT
Demo laid out in $demo (configuration in $demo/conf, logs in $demo/logs).
Try:
  curl $base/
  curl $base/servlet/hello
  curl '$base/servlet/snoop?alias=/manual/readme.txt'
  curl -i $base/servlet/session
  curl -i $base/servlet/cookies
  curl -i $base/servlet/error
  curl -i $base/servlet/secure/
  curl -u alice:wonderland $base/servlet/secure/
  curl --data-binary @README.md $base/servlet/echo
  curl -i $base/manual/readme.txt
TEXT
exec "$build/tools/nshost/nshost" -d "$demo/conf" -p "$port"

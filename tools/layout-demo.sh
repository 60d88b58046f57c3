#!/usr/bin/env bash
# Lays out a runnable demo of the plug-in from examples/ and a build folder:
#
#   DEST/conf/        magnus.conf obj.conf mime.types bootstrap.properties
#   DEST/docs/        document root        DEST/manual/  mapped to /manual
#   DEST/server-root/lib/  DEST/tmp/  DEST/logs/
#   DEST/kel/lib/     the sample engine and transport libraries (links)
#
# Every path in the configuration is absolute. Usage:
#   tools/layout-demo.sh BUILD_DIR DEST
# then: BUILD_DIR/tools/nshost/nshost -d DEST/conf [-p PORT]
# An installation names its files instead (see ns-plugin-demo): NS_DEMO_PLUGIN,
# NS_DEMO_ENGINE, NS_DEMO_TRANSPORT and NS_DEMO_NSHOST replace the build's.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 BUILD_DIR DEST" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
dest=$(cd "$2" && pwd)

plugin=${NS_DEMO_PLUGIN:-$build/native/libns_plugin.so}
engine=${NS_DEMO_ENGINE:-$build/samples/libsample_engine.so}
transport=${NS_DEMO_TRANSPORT:-$build/samples/libsample_transport.so}
nshost=${NS_DEMO_NSHOST:-$build/tools/nshost/nshost}
for file in "$plugin" "$engine" "$transport" "$nshost"; do
  [[ -e $file ]] || { echo "$0: missing $file (build first)" >&2; exit 1; }
done

mkdir -p "$dest"/{conf,server-root/lib,kel/lib,tmp,logs}
# Paths go into the files as they are; '|' cannot occur in them here.
for name in magnus.conf obj.conf mime.types bootstrap.properties; do
  sed -e "s|@DEMO@|$dest|g" -e "s|@PLUGIN@|$plugin|g" \
    "$src/examples/$name" >"$dest/conf/$name"
done
rm -rf "$dest/docs" "$dest/manual"
cp -R "$src/examples/docs" "$src/examples/manual" "$dest/"
ln -sf "$engine" "$dest/kel/lib/libsample_engine.so"
ln -sf "$transport" "$dest/kel/lib/libsample_transport.so"

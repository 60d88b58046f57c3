#!/usr/bin/env bash
# Installs the Debian packages a target needs, when they are missing.
# Usage: tools/install-deps.sh [base] [m32] [bench] [fuzz] [e2e] [tomcat] [load] [package]
#                             [bench-bridge] [browser]
set -euo pipefail

declare -A groups=(
  [base]="cmake ninja-build g++ make libgtest-dev libgmock-dev binutils libhttp-parser-dev pkg-config"
  [e2e]="curl"
  # Tomcat 10 instances made by the tests (no service package, no systemd)
  # and a JDK whose javac builds the probe web application.
  [tomcat]="tomcat10-user libtomcat10-java default-jdk-headless"
  # Headless Chromium for the status page's browser test.
  [browser]="chromium"
  [m32]="g++-multilib"
  [bench]="libbenchmark-dev libssl-dev"
  [fuzz]="clang libclang-rt-14-dev"
  [load]="wrk"
  # The bridge's peers in `make bench-bridge`: httpd with mod_jk and its
  # proxy modules (apache2-bin alone: no service), nginx, and wrk.
  [bench-bridge]="wrk apache2-bin libapache2-mod-jk nginx"
  [package]="dpkg-dev file pkg-config curl"
)

wanted=()
for group in "${@:-base}"; do
  for pkg in ${groups[$group]:?unknown group $group}; do
    # dpkg-query answers "install ok installed" for an installed package.
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
      wanted+=("$pkg")
    fi
  done
done

if ((${#wanted[@]} == 0)); then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${wanted[*]} (run as root, or install them yourself)" >&2
  exit 1
fi
echo "installing: ${wanted[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${wanted[@]}"

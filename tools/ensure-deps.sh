#!/usr/bin/env bash
# Installs the Debian packages the build, tests, demo and benchmarks need, when missing.
set -euo pipefail
pkgs=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
      libcli11-dev python3 python3-pytest clang-format clang-tidy cppcheck
      libcpp-httplib-dev nlohmann-json3-dev libtomlplusplus-dev libedit-dev
      chromium chromium-driver python3-selenium libjs-dygraphs)
pkgs+=("$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

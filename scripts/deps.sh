#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
pkgs=(cmake g++ make pkg-config libssl-dev zlib1g-dev libgtest-dev libbenchmark-dev
      libarchive-dev libb2-dev clang libclang-rt-dev g++-multilib dpkg-dev
      libarchive-tools)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi

# The 32-bit (i386) build of scripts/test.sh: multiarch libraries, installed when the
# system lets us add the i386 architecture. Optional: without them that build is skipped.
m32_pkgs=(libssl-dev:i386 zlib1g-dev:i386 libgtest-dev:i386)
m32_missing=()
for p in "${m32_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || m32_missing+=("$p")
done
if [ ${#m32_missing[@]} -gt 0 ] && [ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ]; then
  echo "installing (optional, 32-bit build): ${m32_missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  if { dpkg --print-foreign-architectures | grep -qx i386 ||
       { $sudo_cmd dpkg --add-architecture i386 && $sudo_cmd apt-get update -q; }; } &&
     DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${m32_missing[@]}"; then
    :
  else
    echo "32-bit packages not installed; the 32-bit build will be skipped"
  fi
fi

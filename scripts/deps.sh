#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
PACKAGES=(g++ cmake ninja-build zlib1g-dev libgtest-dev libbenchmark-dev clang libclang-rt-14-dev python3)
MISSING=()
for PKG in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q "install ok installed"; then
    MISSING+=("$PKG")
  fi
done
if [ ${#MISSING[@]} -eq 0 ]; then
  exit 0
fi
echo "installing missing packages: ${MISSING[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${MISSING[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools libqt5serialport5-dev
  libqcustomplot-dev libquazip5-dev libssh-dev libcurl4-openssl-dev libmodbus-dev libgtest-dev
  xvfb xauth imagemagick fonts-dejavu-core fonts-wqy-microhei
  socat openssh-server python3-pyftpdlib python3-asyncssh libpython3.11 clang libclang-rt-14-dev lld iproute2 btrfs-progs acl bindfs
  fusefat dosfstools exfat-fuse exfatprogs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

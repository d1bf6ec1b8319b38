#!/bin/sh
# Installs, with apt-get, whatever the build and the tests need that is not installed yet.
# Does nothing (and needs no network) when everything is present. Further packages may be named
# as arguments.
set -e
packages="cmake make g++ libgtest-dev libmetis-dev libsuitesparse-dev python3-numpy python3-pytest python3-scipy python3-venv python3-pip python3-setuptools python3-wheel petsc-dev openmpi-bin $*"
missing=""
for package in $packages; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

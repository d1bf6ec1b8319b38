#!/bin/sh
# Unpacks Debian's OpenBLAS (libopenblas0-pthread) into DIRECTORY without installing it, so that
# the tests can run PETSc on OpenBLAS, whose loader needs 2 GB of address space, while the
# system's BLAS stays as it is. Prints the library directory, or nothing when the package cannot
# be fetched (those tests then skip). Does nothing when it is unpacked already.
set -e
target=${1:?usage: tools/openblas-for-tests.sh DIRECTORY}
library="$target/usr/lib/x86_64-linux-gnu/openblas-pthread"
if [ ! -e "$library/libblas.so.3" ]; then
  mkdir -p "$target"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  if (cd "$work" && apt-get download libopenblas0-pthread >/dev/null 2>&1); then
    dpkg -x "$work"/libopenblas0-pthread_*.deb "$target"
  fi
fi
[ -e "$library/libblas.so.3" ] && echo "$library"
exit 0

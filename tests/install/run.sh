#!/bin/sh
# Installs the build to a temporary prefix, builds the consumer project against it once with
# pkg-config and once with find_package(Kestrolin), and runs each consumer (C++ and C) against the
# installed server in a private pipe directory, then with a server it launches itself.
#   run.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" || fail "cmake --install"
for file in bin/Kestrolin bin/equation_client bin/fem_client bin/matrix_client bin/fem_bridge \
    include/kestrolin/Client.h include/kestrolin/kestrolin.h include/kestrolin/Server.h \
    include/kestrolin/ClientError.h include/kestrolin/ConnectOptions.h \
    include/kestrolin/Settings.h include/kestrolin/Wire/Protocol.h \
    include/kestrolin/Wire/Status.h lib/libkestrolin_client.a lib/pkgconfig/kestrolin.pc \
    lib/cmake/Kestrolin/KestrolinConfig.cmake; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done

consumer=$source_dir/tests/install/consumer
mkdir "$work/pc"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
c++ -std=c++17 -Wall -Wextra -Werror "$consumer/consumer.cpp" $(pkg-config --cflags --libs kestrolin) \
  -o "$work/pc/consumer_cpp" || fail "the C++ consumer does not build with pkg-config"
cc -Wall -Wextra -Werror "$consumer/consumer.c" $(pkg-config --cflags --libs kestrolin) \
  -o "$work/pc/consumer_c" || fail "the C consumer does not build with pkg-config"
cmake -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "find_package(Kestrolin)"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "the consumers do not build with find_package"; }

# One server session per consumer run.
for program in pc/consumer_cpp pc/consumer_c cmake/consumer_cpp cmake/consumer_c; do
  pipes=$(mktemp -d "$work/pipes.XXXXXX")
  chmod 700 "$pipes"
  KESTROLIN_PIPE_DIR=$pipes "$prefix/bin/Kestrolin" >"$pipes/server.log" 2>&1 &
  server=$!
  KESTROLIN_PIPE_DIR=$pipes timeout 60 "$work/$program" >"$pipes/out" 2>&1 ||
    { cat "$pipes/out" "$pipes/server.log" >&2; fail "$program"; }
  grep -q "x = 1 2 3" "$pipes/out" || fail "$program answered $(cat "$pipes/out")"
  timeout 30 sh -c "while kill -0 $server 2>/dev/null; do sleep 0.05; done" ||
    fail "the server did not end after $program stopped"
  wait "$server" || fail "the server ended with an error after $program"
  server=
  echo "$program: $(cat "$pipes/out")"
done
# A server of the consumer's own, found on PATH (C++) and by KESTROLIN_SERVER (C): no server is
# started here, and the consumer leaves nothing in its temporary directory.
for program in pc/consumer_cpp pc/consumer_c cmake/consumer_cpp cmake/consumer_c; do
  temporary=$(mktemp -d "$work/tmp.XXXXXX")
  case $program in
    *_cpp) found="PATH=$prefix/bin:$PATH" ;;
    *) found="KESTROLIN_SERVER=$prefix/bin/Kestrolin" ;;
  esac
  env "$found" TMPDIR="$temporary" KESTROLIN_PIPE_DIR="$work/none" timeout 60 \
    "$work/$program" --launch >"$temporary.out" 2>&1 ||
    { cat "$temporary.out" >&2; fail "$program --launch"; }
  grep -q "x = 1 2 3" "$temporary.out" || fail "$program --launch answered $(cat "$temporary.out")"
  [ -z "$(ls -A "$temporary")" ] || fail "$program --launch left $(ls -A "$temporary")"
  [ ! -e "$work/none" ] || fail "$program --launch used the pipe directory of the environment"
  echo "$program --launch: $(cat "$temporary.out")"
done
echo "installed, built with pkg-config and find_package, solved, and launched its own server"

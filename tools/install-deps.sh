#!/bin/sh
# Installs, on Debian, what the quick start needs and does not find:
#   build: a C++ compiler, CMake, make and libpng (enough to build and render)
#   test:  the above, GoogleTest, stb_image and Python 3
# Nothing is downloaded when everything is there. Installing needs root (or sudo).
set -eu

mode=${1:-}
case $mode in
  build|test) ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

need=""
# Tools count as present when their command is, wherever it came from.
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v make >/dev/null 2>&1 || need="$need make"
libraries=libpng-dev
if [ "$mode" = test ]; then
  command -v python3 >/dev/null 2>&1 || need="$need python3"
  libraries="$libraries libgtest-dev libstb-dev"
fi
# Libraries have no command: ask the package database, for this machine's architecture (a
# cross build may have installed the same package for another one).
arch=$(dpkg --print-architecture 2>/dev/null || true)
for pkg in $libraries; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg:$arch" 2>/dev/null)" = installed ] ||
    need="$need $pkg"
done

[ -z "$need" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: missing$need; no apt-get here to install them" >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "install-deps: missing$need; run as root, or have root run:" \
       "apt-get update && apt-get install -y$need" >&2
  exit 1
fi
echo "install-deps: installing$need${as_root:+ (with sudo)}"
# A fresh image has empty package lists, so read them before installing.
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need

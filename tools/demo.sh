#!/usr/bin/env bash
# Build the library and the rivurov tool, then run `rivurov demo` on its
# built-in image (or on: width height [samples]). Installs the build tools
# when run as root on Debian and they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v c++ >/dev/null || need+=(g++)
command -v cc >/dev/null || need+=(gcc)
if ((${#need[@]})); then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" make
  else
    echo "demo.sh: missing ${need[*]}; install them and run again" >&2
    exit 1
  fi
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build-demo "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DRIVUROV_BUILD_TESTS=OFF -DRIVUROV_BUILD_TOOLS=ON >/dev/null
cmake --build build-demo --parallel >/dev/null
exec ./build-demo/tools/cli/rivurov demo "$@"

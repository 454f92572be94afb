#!/usr/bin/env bash
# Installs what is missing, builds the program folder build/dist (the player,
# its libraries, skins, font and small programs; not the tests, benchmarks
# and tools, which ./test.sh builds) and starts the player from it with the
# given audio files.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")"
top=$(pwd)
./scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target dist -j"$(nproc 2>/dev/null || echo 2)"

if [ ! -x build/dist/orvo-player ]; then
  echo "run.sh: build/dist is assembled; the player itself is not built yet."
  exit 0
fi

# Audio paths are given relative to where run.sh was started.
args=()
for a in "$@"; do
  case "$a" in
    /*|-*) args+=("$a") ;;
    *) args+=("$caller/$a") ;;
  esac
done
cd "$top/build/dist"
exec ./orvo-player ${args[@]+"${args[@]}"}

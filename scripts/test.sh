#!/usr/bin/env bash
# Installs what the tests need (Debian 12, as root), then builds and runs every
# test in three builds: native, ASan+UBSan, and 32-bit big-endian PowerPC
# under qemu, there twice: on a G4 and on a G3, which has no vector unit. A
# fourth, ThreadSanitizer, builds everything and runs the tests labelled
# "threads". Exits non-zero when any build or test fails.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

packages=(cmake ninja-build g++ pkg-config python3 googletest libbenchmark-dev ffmpeg g++-powerpc-linux-gnu qemu-user
          libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null ||
    { echo "apt-get install failed"; exit 1; }
fi

status=0
ctest_filter=()
run_build() {
  local name=$1; shift
  local dir="$root/build/$name"
  echo "== $name: configure and build"
  if ! cmake -G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1; then
    mkdir -p "$(dirname "$dir")"; cat "$dir.configure.log"; status=1; return 1
  fi
  if ! ninja -C "$dir" >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.build.log"; status=1; return 1
  fi
  echo "== $name: test"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 900 ${ctest_filter[@]+"${ctest_filter[@]}"} || status=1
}

mkdir -p "$root/build"
run_build native
(
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  # The fuzz targets, with the replay main, replay their seeds here.
  run_build asan -DQUOR_SANITIZE=address,undefined -DQUOR_BUILD_FUZZERS=ON
  exit $status
) || status=1
if run_build ppc -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake"; then
  # The same tests on a G3: there the library must install no AltiVec
  # kernel and run no AltiVec instruction.
  echo "== ppc: test on a G3"
  QUOR_QEMU_CPU=750 ctest --test-dir "$root/build/ppc" -j"$jobs" --output-on-failure --timeout 900 || status=1
fi
(
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  ctest_filter=(-L threads)
  run_build tsan -DQUOR_SANITIZE=thread
  exit $status
) || status=1

if [ $status -eq 0 ]; then echo "== all builds passed"; else echo "== FAILED"; fi
exit $status

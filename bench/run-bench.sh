#!/bin/sh
# Runs the benchmark on the built tarno (see bench/bench.cpp). The set-ups are
# written under the build folder. Extra arguments go to tarno_bench.
set -eu
build=${1:-build}
shift || true
case " $* " in
*" --quick "*|*" --no-strace "*) ;;
*)
    if ! command -v strace >/dev/null 2>&1; then
        echo "Installing strace to count system calls"
        if [ "$(id -u)" = 0 ]; then
            apt-get update -qq && apt-get install -y -qq strace >/dev/null || true
        fi
    fi
    ;;
esac
exec "$build/bench/tarno_bench" --tarno "$build/tarno" --floor "$build/bench/tarno_floor" \
    --dir "$build/bench-run" "$@"

#!/usr/bin/env bash
# The layer rule on the real tree, and on small trees that break it, so that the check itself
# is seen to catch an include that runs up and a machine header below platform/.
set -euo pipefail
check="$1/scripts/check-layers"
"$check" "$1"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{runtime,console,graphics,app,platform}
expect_refused() {
    local what=$1 pattern=$2 out
    if out=$("$check" "$scratch" 2>&1); then
        echo "check-layers accepted $what"
        exit 1
    fi
    grep -q "$pattern" <<<"$out" || { echo "check-layers did not name $what: $out"; exit 1; }
}
# Includes down the layers, and anything in main.cpp, pass.
printf '#include "runtime/errors.h"\n#include <vector>\n' >"$scratch/console/a.h"
printf '#include "platform/system_platform.h"\n' >"$scratch/app/main.cpp"
printf '#include "app/run_frame.h"\n#include <SDL.h>\n' >"$scratch/platform/p.cpp"
"$check" "$scratch"

printf '#include "app/program.h"\n' >"$scratch/console/b.cpp"
expect_refused "console/ including app/" 'console/b.cpp:1: console/ includes app/'
rm "$scratch/console/b.cpp"
printf '#include <termios.h>\n' >"$scratch/graphics/c.cpp"
expect_refused "a terminal header in graphics/" 'graphics/c.cpp:1: .*<termios.h>'
rm "$scratch/graphics/c.cpp"
printf '#  include "platform/platform.h"\n' >"$scratch/runtime/d.h"
expect_refused "runtime/ including platform/" 'runtime/d.h:1: runtime/ includes platform/'
echo "the layers hold"

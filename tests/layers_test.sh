#!/usr/bin/env bash
# The layer rule on the real tree, and on small trees that break it, so that the check itself
# is seen to catch an include that runs up and a machine header below platform/.
set -euo pipefail
check="$1/scripts/check-layers"
"$check" "$1"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{runtime,console,graphics,render,app,terminal,platform/display,main}
expect_refused() {
    local what=$1 pattern=$2 out
    if out=$("$check" "$scratch" 2>&1); then
        echo "check-layers accepted $what"
        exit 1
    fi
    grep -q "$pattern" <<<"$out" || { echo "check-layers did not name $what: $out"; exit 1; }
}
# Includes down the layers, the encoding libraries in terminal/, and anything in main/, pass.
printf '#include "runtime/errors.h"\n#include <vector>\n' >"$scratch/console/a.h"
printf '#include "render/surface.h"\n' >"$scratch/app/a.cpp"
printf '#include "app/run_frame.h"\n#include <zlib.h>\n#include <sixel.h>\n' >"$scratch/terminal/a.cpp"
printf '#include "platform/system_console.h"\n#include <getopt.h>\n' >"$scratch/main/main.cpp"
printf '#include "terminal/terminal_view.h"\n#include <SDL.h>\n' >"$scratch/platform/display/p.cpp"
"$check" "$scratch"

printf '#include "app/program.h"\n' >"$scratch/console/b.cpp"
expect_refused "console/ including app/" 'console/b.cpp:1: console/ includes app/'
rm "$scratch/console/b.cpp"
printf '#include "app/run_frame.h"\n' >"$scratch/render/b.cpp"
expect_refused "render/ including app/" 'render/b.cpp:1: render/ includes app/'
rm "$scratch/render/b.cpp"
printf '#include <termios.h>\n' >"$scratch/graphics/c.cpp"
expect_refused "a terminal header in graphics/" 'graphics/c.cpp:1: .*<termios.h>'
rm "$scratch/graphics/c.cpp"
printf '#include <zlib.h>\n' >"$scratch/render/c.cpp"
expect_refused "an encoding library in render/" 'render/c.cpp:1: .*<zlib.h>'
rm "$scratch/render/c.cpp"
printf '#include <sixel.h>\n#include <unistd.h>\n' >"$scratch/terminal/c.cpp"
expect_refused "a system header in terminal/" 'terminal/c.cpp:2: .*<unistd.h>'
rm "$scratch/terminal/c.cpp"
printf '#include "platform/display/png_writer.h"\n' >"$scratch/terminal/d.h"
expect_refused "terminal/ including platform/" 'terminal/d.h:1: terminal/ includes platform/'
rm "$scratch/terminal/d.h"
printf '#include "main/options.h"\n' >"$scratch/platform/display/e.h"
expect_refused "platform/ including main/" 'platform/display/e.h:1: platform/ includes main/'
rm "$scratch/platform/display/e.h"
printf '#  include "platform/platform.h"\n' >"$scratch/runtime/d.h"
expect_refused "runtime/ including platform/" 'runtime/d.h:1: runtime/ includes platform/'
echo "the layers hold"

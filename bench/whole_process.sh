#!/bin/bash
# The whole process, start to exit, side by side with the in-order build of the program:
#
#   bench/whole_process.sh [-n RUNS] [-r REFERENCE_RUNS] [-c CPUS] [-s] PROGRAM REFERENCE LINE...
#
# PROGRAM and REFERENCE are two builds of tolvenik, REFERENCE configured with
# -DTOLVENIK_IN_ORDER_RENDERER=ON (say build-inorder/tolvenik). Each LINE (say 25,30,0.25,0.25)
# is typed to `--headless --picture`; "--version" runs that instead. The runs are interleaved
# (PROGRAM, then REFERENCE, RUNS times; REFERENCE only in the first REFERENCE_RUNS rounds, it is
# slow), under `taskset -c CPUS` when given, and every picture is compared with the reference's
# byte for byte (-s skips that, for two builds that encode the same picture differently). Prints
# per line the medians of the wall-clock times and their ratio.
set -euo pipefail

runs=7
referenceRuns=3
cpus=""
compare=1
while getopts "n:r:c:s" option; do
    case $option in
        n) runs=$OPTARG ;;
        r) referenceRuns=$OPTARG ;;
        c) cpus=$OPTARG ;;
        s) compare=0 ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 3 ]; then
    sed -n '2,12p' "$0" >&2
    exit 2
fi
program=$(realpath "$1")
reference=$(realpath "$2")
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

launch=()
[ -n "$cpus" ] && launch=(taskset -c "$cpus")

# One run; prints its wall-clock time in seconds.
timeRun() {
    local binary=$1 line=$2 picture=$3 start end
    start=$EPOCHREALTIME
    # --version through the same pipe, so that both pay for the same start around the program.
    if [ "$line" = "--version" ]; then
        printf '' | "${launch[@]}" "$binary" --version >/dev/null
    else
        printf '%s\r' "$line" | "${launch[@]}" "$binary" --headless --picture "$picture" >/dev/null
    fi
    end=$EPOCHREALTIME
    echo "$end - $start" | bc
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                         else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "cpus: ${cpus:-all ($(nproc))}, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %12s %12s %9s\n' "line" "program (s)" "in order (s)" "ratio"
for line in "$@"; do
    : >"$work/fast" && : >"$work/reference"
    for ((i = 0; i < runs; ++i)); do
        timeRun "$program" "$line" "$work/fast.png" >>"$work/fast"
        if ((i < referenceRuns)); then
            timeRun "$reference" "$line" "$work/reference.png" >>"$work/reference"
            if ((compare)) && [ "$line" != "--version" ] && ! cmp -s "$work/fast.png" "$work/reference.png"; then
                echo "$line: the pictures differ" >&2
                exit 1
            fi
        fi
    done
    fast=$(median <"$work/fast")
    slow=$(median <"$work/reference")
    printf '%-20s %12.4f %12.4f %8.1fx\n' "$line" "$fast" "$slow" "$(echo "$slow / $fast" | bc -l)"
done

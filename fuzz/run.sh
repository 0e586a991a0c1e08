#!/bin/sh
# run.sh --
#
#	Runs every libFuzzer program of a KESTRIN_FUZZ build for a fixed time
#	and reports the executions of each. New inputs go to a working copy
#	of the corpus in the build directory; crashes are saved there too and
#	make the run fail (copy the input into fuzz/corpus/NAME to keep it as
#	a regression case).
#
#	usage: fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET

set -u
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
failed=0
summary=""

for dir in "$here"/corpus/*/; do
    name=$(basename "$dir")
    program="$build/fuzz/fuzz-$name"
    work="$build/fuzz-work/$name"
    mkdir -p "$work" "$build/fuzz-artifacts"
    options="-max_total_time=$seconds -timeout=20 -print_final_stats=1"
    case $name in
    packet_reassembly)
        # Room for messages of many packets and a buffer that wraps.
        options="$options -max_len=140000" ;;
    date_format)
        # Long enough for templates and dates past the 4095-byte limit.
        options="$options -max_len=12000" ;;
    esac
    echo "== $name: $seconds s"
    log="$build/fuzz-work/$name.log"
    # shellcheck disable=SC2086
    "$program" $options -artifact_prefix="$build/fuzz-artifacts/$name-" \
        "$work" "$dir" >"$log" 2>&1
    rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    tail -n 3 "$log"
    if [ $rc -ne 0 ]; then
        failed=1
        grep -m 5 -E 'ERROR|check failed|SUMMARY' "$log"
        summary="$summary$name: FAILED after ${runs:-?} executions (see $log)
"
    else
        summary="$summary$name: ${runs:-?} executions in $seconds s
"
    fi
done

echo
printf '%s' "$summary"
exit $failed

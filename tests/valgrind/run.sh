#!/bin/sh
# run.sh --
#
#	Runs one Tcl test file under valgrind memcheck, in a single tclsh
#	process so that memcheck sees the extension (the stand-in the file
#	starts is not traced). Fails when a test fails, when memcheck reports
#	an error, or when memory is definitely lost; the log stays in the
#	build directory.
#
#	usage: run.sh TCLSH SOURCE_DIR BUILD_DIR TEST_NAME

set -u
tclsh=$1
source_dir=$2
build_dir=$3
name=$4

log_dir="$build_dir/valgrind"
tmp_dir="$build_dir/test-tmp/valgrind-$name"
mkdir -p "$log_dir" "$tmp_dir"
log="$log_dir/$name.log"

valgrind --tool=memcheck --error-exitcode=97 --leak-check=full \
    --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --num-callers=40 \
    --suppressions="$source_dir/tests/valgrind/kestrin.supp" \
    --log-file="$log" \
    "$tclsh" "$source_dir/tests/all.tcl" -file "$name.test" -singleproc 1 \
    -tmpdir "$tmp_dir"
rc=$?
grep -E 'ERROR SUMMARY|definitely lost' "$log"
if [ $rc -eq 97 ]; then
    echo "valgrind: memcheck errors or leaks in $name.test; see $log"
    sed -n '/^==[0-9]*== [A-Z].*\(Invalid\|uninitialised\|Mismatched\|definitely\)/,/^==[0-9]*== $/p' "$log" | head -80
fi
exit $rc

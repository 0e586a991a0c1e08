# columns.tcl --
#
#	Sourced by the Tcl contenders of the row benchmark: the columns and
#	table they read.

# The columns and table of the run: bench_rows, or every column of the
# table BENCH_TABLE names.
proc bench_columns {} {
    global env
    if {[info exists env(BENCH_TABLE)] && $env(BENCH_TABLE) ne ""} {
        return "* from $env(BENCH_TABLE)"
    }
    return "id, name, amount, price, stamp from bench_rows"
}

# fetch_wide.tcl --
#
#	The row-loop templates over the ten-column table, each beside its
#	while-loop twin doing the same work (bench/README.md lists them):
#	cols, cols_while      every column's text length counted;
#	list, list_while      a list of the first three columns appended;
#	dict, dict_while      the first column keyed to the second in a dict;
#	odd, odd_while        the odd ids counted through expr;
#	while                 the plain while loop, the rows counted only;
#	empty                 the baseline: the same connection and query, then
#	                      a while loop counting to the row count.
#
#	tclsh fetch_wide.tcl library form user password server ifile limit check
#
#	Prints "rows R crc C": C is a CRC-32 of what the loop built (0 unless
#	check), so a template and its twin can be shown to agree.

lassign $argv library form user password server ifile limit check
load $library

set ::rows 0
set ::n 0
set ::l {}
set ::d {}
set ::odd 0

proc run_cols {h} {
    kesnext $h {incr ::rows; incr ::n [string length @1];
        incr ::n [string length @2]; incr ::n [string length @3];
        incr ::n [string length @4]; incr ::n [string length @5];
        incr ::n [string length @6]; incr ::n [string length @7];
        incr ::n [string length @8]; incr ::n [string length @9];
        incr ::n [string length @10]}
    list $::rows "$::rows $::n"
}

proc run_cols_while {h} {
    while {[llength [set row [kesnext $h]]]} {
        lassign $row c1 c2 c3 c4 c5 c6 c7 c8 c9 c10
        incr ::rows; incr ::n [string length $c1]
        incr ::n [string length $c2]; incr ::n [string length $c3]
        incr ::n [string length $c4]; incr ::n [string length $c5]
        incr ::n [string length $c6]; incr ::n [string length $c7]
        incr ::n [string length $c8]; incr ::n [string length $c9]
        incr ::n [string length $c10]
    }
    list $::rows "$::rows $::n"
}

proc run_list {h} {
    kesnext $h {lappend ::l [list @1 @2 @3]}
    list [llength $::l] $::l
}

proc run_list_while {h} {
    while {[llength [set row [kesnext $h]]]} {
        lappend ::l [list [lindex $row 0] [lindex $row 1] [lindex $row 2]]
    }
    list [llength $::l] $::l
}

proc run_dict {h} {
    kesnext $h {dict set ::d @1 @2}
    list [dict size $::d] $::d
}

proc run_dict_while {h} {
    while {[llength [set row [kesnext $h]]]} {
        dict set ::d [lindex $row 0] [lindex $row 1]
    }
    list [dict size $::d] $::d
}

# The ids run from 1 to the limit, so the odd ones number (limit + 1) / 2:
# any other count shows as a wrong row count.
proc odd_rows {} {
    global limit
    expr {$::odd == ($limit + 1) / 2 ? $limit : -1}
}

proc run_odd {h} {
    kesnext $h {incr ::odd [expr @1 % 2]}
    list [odd_rows] $::odd
}

proc run_odd_while {h} {
    while {[llength [set row [kesnext $h]]]} {
        incr ::odd [expr {[lindex $row 0] % 2}]
    }
    list [odd_rows] $::odd
}

proc run_while {h} {
    set n 0
    while {[llength [set row [kesnext $h]]]} {
        incr n
    }
    list $n $n
}

proc run_empty {h} {
    global limit
    set n 0
    while {$n < $limit} {
        incr n
    }
    list $n {}
}

set h [kesconnect $user $password $server fetch_wide $ifile]
kessql $h "select * from bench_wide where id <= $limit"
lassign [run_$form $h] n built
puts "rows $n crc [expr {$check ? [zlib crc32 $built] : 0}]"
kesclose $h

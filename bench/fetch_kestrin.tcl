# fetch_kestrin.tcl --
#
#	The extension in the row benchmark, in one of three forms:
#	while    a while loop over kesnext inside a proc;
#	incr     the row loop kesnext $h {incr n};
#	lappend  the row loop kesnext $h {lappend l @1 @3};
#	empty    the baseline of a Tcl: a while loop counting to the row
#	         count in a proc, after the same connection and query, with
#	         no kesnext at all.
#
#	tclsh fetch_kestrin.tcl library form user password server ifile rows check
#
#	Prints "rows R crc C" as fetch_dblib does. The check run computes the
#	CRC in the same form of loop, so it checks the rows that form
#	delivers; the measured runs only count them.

lassign $argv library form user password server ifile rows check
load $library

proc crc_row {id name} {
    global crc
    set crc [zlib crc32 "$id\t$name\n" $crc]
}

proc run_while {h check} {
    set n 0
    if {$check} {
        while {[llength [set row [kesnext $h]]]} {
            crc_row [lindex $row 0] [lindex $row 1]
            incr n
        }
    } else {
        while {[llength [set row [kesnext $h]]]} {
            incr n
        }
    }
    return $n
}

proc run_incr {h check} {
    set n 0
    if {$check} {
        kesnext $h {incr n; crc_row @1 @2}
    } else {
        kesnext $h {incr n}
    }
    return $n
}

proc run_lappend {h check} {
    set l {}
    if {$check} {
        kesnext $h {lappend l @1 @3; crc_row @1 @2}
    } else {
        kesnext $h {lappend l @1 @3}
    }
    return [expr {[llength $l] / 2}]
}

proc run_empty {h check} {
    global rows
    set n 0
    while {$n < $rows} {
        incr n
    }
    return $n
}

set crc [zlib crc32 ""]
set h [kesconnect $user $password $server fetch_kestrin $ifile]
kessql $h "select id, name, amount, price, stamp from bench_rows\
        where id <= $rows"
set n [run_$form $h $check]
puts "rows $n crc [expr {$check ? $crc : 0}]"
kesclose $h

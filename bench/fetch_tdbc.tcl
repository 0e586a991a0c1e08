# fetch_tdbc.tcl --
#
#	TDBC in the row benchmark: tdbc::odbc through FreeTDS's ODBC driver
#	on TDS 5.0 (or the version BENCH_TDS names: 7.4 against the SQL
#	Server family), with a prepared statement ($stmt foreach) or, where the
#	server cannot prepare, evaldirect with the rows as lists.
#
#	tclsh fetch_tdbc.tcl mode host port user password rows check
#
#	mode is "prepare" or "evaldirect". Prints "rows R crc C" as
#	fetch_dblib does.

package require tdbc::odbc
lassign $argv mode host port user password rows check

source [file join [file dirname [info script]] columns.tcl]

set version [expr {[info exists env(BENCH_TDS)] && $env(BENCH_TDS) ne ""
        ? $env(BENCH_TDS) : "5.0"}]
tdbc::odbc::connection create db "Driver=FreeTDS;Server=$host;Port=$port;\
        TDS_Version=$version;UID=$user;PWD=$password"
set sql "select [bench_columns] where id <= $rows"
set crc [zlib crc32 ""]
# evaldirect sends the text as a language batch; its statement object
# iterates like a prepared one, so both modes walk the rows the same way.
if {$mode eq "prepare"} {
    set stmt [db prepare $sql]
} else {
    set stmt [::tdbc::odbc::evaldirectStatement create direct db $sql]
}

# The loops run in a proc, as the kesnext while loop does.
proc run {stmt check} {
    global crc
    set n 0
    if {$check} {
        $stmt foreach -as lists row {
            set crc [zlib crc32 "[lindex $row 0]\t[lindex $row 1]\n" $crc]
            incr n
        }
    } else {
        $stmt foreach -as lists row {
            incr n
        }
    }
    return $n
}
set n [run $stmt $check]
$stmt close
puts "rows $n crc [expr {$check ? $crc : 0}]"
db close

# fetch_tdbc_kestrin.tcl --
#
#	The TDBC driver in the row benchmark: db foreach over the table of
#	BENCH_TABLE (bench_rows unless set), rows as lists or as dicts.
#
#	tclsh fetch_tdbc_kestrin.tcl library form user password server ifile
#		rows check
#
#	form is "lists" or "dicts". Prints "rows R crc C" as fetch_dblib
#	does.

lassign $argv library form user password server ifile rows check
load $library
lappend auto_path [file join [file dirname [file normalize [info script]]] \
        .. tdbc]
package require tdbc::kestrin

source [file join [file dirname [info script]] columns.tcl]

tdbc::kestrin::connection create db -user $user -password $password \
        -server $server -appname fetch_tdbc_kestrin -interfaces $ifile
set sql "select [bench_columns] where id <= $rows"
set crc [zlib crc32 ""]

# The loops run in a proc, as the kesnext while loop does.
proc run {form sql check} {
    global crc
    set n 0
    if {$check} {
        db foreach -as $form row $sql {
            if {$form eq "lists"} {
                set crc [zlib crc32 "[lindex $row 0]\t[lindex $row 1]\n" $crc]
            } else {
                set crc [zlib crc32 \
                        "[dict get $row id]\t[dict get $row name]\n" $crc]
            }
            incr n
        }
    } else {
        db foreach -as $form row $sql {
            incr n
        }
    }
    return $n
}
set n [run $form $sql $check]
puts "rows $n crc [expr {$check ? $crc : 0}]"
db close

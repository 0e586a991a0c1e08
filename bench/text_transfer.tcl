# text_transfer.tcl --
#
#	The extension's side of the text transfer benchmark: one
#	keswritetext or kesreadtext of the image in bench_blob row 1, timed
#	on its own, with the process's peak resident memory.
#
#	tclsh text_transfer.tcl library write user password server ifile file
#	tclsh text_transfer.tcl library read user password server ifile file textsize
#
#	Prints "bytes N seconds S peak_kib P" as text_transfer does.

lassign $argv library mode user password server ifile file textsize
load $library

proc peak_kib {} {
    set f [open /proc/self/status r]
    set text [read $f]
    close $f
    regexp -line {^VmHWM:\s+(\d+)} $text -> value
    return $value
}

set h [kesconnect $user $password $server text_transfer $ifile]
set start [clock microseconds]
if {$mode eq "write"} {
    kessql $h {select img from bench_blob where id = 1}
    set bytes [keswritetext $h bench_blob.img 1 $file -nolog]
} else {
    set kesmsg(maxtext) $textsize
    kessql $h {select img from bench_blob where id = 1}
    set bytes [kesreadtext $h $file]
}
set seconds [expr {([clock microseconds] - $start) / 1e6}]
puts [format "bytes %s seconds %.3f peak_kib %s" $bytes $seconds [peak_kib]]
kesclose $h

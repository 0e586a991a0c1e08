# messages.tcl --
#
#	The extension's side of the message benchmark: one kessql of
#	bench_messages with the number of messages asked for, all of which
#	arrive within that kessql and gather in kesmsg(msgno) and
#	kesmsg(msgtext).
#
#	tclsh messages.tcl library user password server ifile count
#
#	Prints "messages N seconds S", the wall time of the kessql.

lassign $argv library user password server ifile count
load $library

set h [kesconnect $user $password $server messages $ifile]
set start [clock microseconds]
kessql $h "exec bench_messages $count"
set seconds [expr {([clock microseconds] - $start) / 1e6}]
set received [llength [split $kesmsg(msgtext) \n]]
puts [format "messages %d seconds %.3f" $received $seconds]
kesclose $h

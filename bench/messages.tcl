# messages.tcl --
#
#	The extension's side of the message benchmark: one kessql of
#	bench_messages with the number of messages asked for, all of which
#	arrive within that kessql and gather in kesmsg(msgno) and
#	kesmsg(msgtext); or, with "cancel" for the count, a kescancel of an
#	asynchronous batch that prints without end, 400 ms after it was sent.
#
#	tclsh messages.tcl library user password server ifile count
#	tclsh messages.tcl library user password server ifile cancel
#
#	Prints "messages N seconds S", the wall time of the kessql or of the
#	kescancel and the messages it gathered.

lassign $argv library user password server ifile count
load $library

set h [kesconnect $user $password $server messages $ifile]
if {$count eq "cancel"} {
    kessql $h {while 1=1 print 'x'} async
    after 400
    set start [clock microseconds]
    kescancel $h
} else {
    set start [clock microseconds]
    kessql $h "exec bench_messages $count"
}
set seconds [expr {([clock microseconds] - $start) / 1e6}]
set received [llength [split $kesmsg(msgtext) \n]]
puts [format "messages %d seconds %.3f" $received $seconds]
kesclose $h

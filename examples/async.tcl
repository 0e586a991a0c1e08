# async.tcl --
#
#	kessql ... async and kespoll: run batches on several connections at
#	once and read each as soon as its answer arrives.

source [file join [file dirname [info script]] common.tcl]
global kesmsg

set handles {}
foreach delay {00:00:00.300 00:00:00.100 00:00:00.200} {
    set h [example_connect]
    kessql $h "waitfor delay '$delay' select '$h waited $delay'" async
    lappend handles $h
}

# The all form waits once for the first answer, then tests every
# connection; the handle given only has to be open.
set waiting $handles
while {[llength $waiting]} {
    foreach h [kespoll [lindex $handles 0] -1 all] {
        # The first kesnext completes the batch; the waitfor statement
        # gives a result set without rows before the select's.
        while {[set row [kesnext $h]] eq ""
                && $kesmsg(nextrow) eq "NO_MORE_ROWS"} {}
        puts "ready: $row"
        kescancel $h
        set waiting [lsearch -all -inline -not -exact $waiting $h]
    }
}
foreach h $handles {
    kesclose $h
}

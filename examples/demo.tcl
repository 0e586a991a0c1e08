# demo.tcl --
#
#	A short tour of the Kestrin commands: connect, create and fill a
#	table, query it row by row, read server messages, a compute row and
#	a procedure's return status, cancel a batch and close. The connection
#	settings come from the environment, as for the other examples
#	(common.tcl); scripts/demo runs it against a private stand-in server.

source [file join [file dirname [info script]] common.tcl]
global kesmsg

# step --
#
#	Prints a heading for the next part of the tour.
proc step {text} {
    puts ""
    puts "== $text"
}

# show_batch --
#
#	Sends a batch, then prints every row of every result set with the
#	kesmsg(nextrow) of each call, and the messages the server sent on
#	the way. Stops at the end of the batch or when a result set fails.
proc show_batch {h sql} {
    global kesmsg
    puts "kessql: [string trim $sql]"
    puts "  -> [kessql $h $sql]"
    show_messages
    set status ""
    while {1} {
        set row [kesnext $h]
        switch -- $kesmsg(nextrow) {
            REG_ROW {
                puts "  row      [list $row]"
            }
            NO_MORE_ROWS {
                puts "  (end of a result set)"
            }
            NO_MORE_RESULTS - FAIL {
                puts "  ($kesmsg(nextrow))"
            }
            default {
                puts "  compute  [list $row]  (compute id $kesmsg(nextrow))"
            }
        }
        # The status stays readable for the rest of the batch; show it once.
        if {$kesmsg(retstatus) ne "" && $kesmsg(retstatus) ne $status} {
            set status $kesmsg(retstatus)
            puts "  return status $status"
        }
        show_messages
        if {$kesmsg(nextrow) in {NO_MORE_RESULTS FAIL}} {
            return
        }
    }
}

# show_messages --
#
#	Prints the server messages the latest command gathered in kesmsg.
proc show_messages {} {
    global kesmsg
    if {$kesmsg(msgtext) eq ""} {
        return
    }
    foreach no [split $kesmsg(msgno) \n] text [split $kesmsg(msgtext) \n] {
        puts "  message  $no: $text"
    }
}

step "Connect"
set h [example_connect]
puts "kesconnect -> $h (package Kestrin $kesmsg(version))"
puts "kesuse $h -> [kesuse $h]"

step "Create and fill a table"
show_batch $h {
    create table demo_birds (
        name varchar(20), wingspan float, weight int null, seen datetime)
    insert into demo_birds values ('kestrel', 0.74, 200, '2024-05-01 06:30')
    insert into demo_birds values ('merlin', 0.61, 180, '2024-05-02 07:15')
    insert into demo_birds values ('peregrine', 1.02, 950, '2024-05-03 18:45')
    insert into demo_birds values ('hobby', 0.78, null, '2024-05-04 12:00')
}

step "Query it, one row per kesnext"
show_batch $h {select name, wingspan, weight from demo_birds order by name}

step "Conversion options: NULL text, precision, date template"
set kesmsg(nullvalue) NULL
set kesmsg(floatprec) 2
set kesmsg(dateformat) {DD MON YYYY hh:mm}
show_batch $h {select name, wingspan, weight, seen from demo_birds order by seen}
array set kesmsg {nullvalue default floatprec {} dateformat {}}

step "Messages from the server"
show_batch $h {print 'Hello from the server' print 'A second message'}

step "A compute row"
show_batch $h {select name, weight from demo_birds order by name compute sum(weight), max(weight)}

step "A procedure's return status"
show_batch $h {create procedure demo_heavy as
    select name from demo_birds where weight > 500
    return 3}
show_batch $h {exec demo_heavy}

step "A failing batch: the command names the step, kesmsg says why"
if {[catch {kessql $h {select * from no_such_table}} message]} {
    puts "error: $message"
    show_messages
}

step "Cancel what is no longer wanted"
kessql $h {select name from demo_birds order by name}
puts "first row [kesnext $h]"
kescancel $h
kesnext $h
puts "after kescancel: $kesmsg(nextrow)"

step "Clean up and close"
show_batch $h {drop procedure demo_heavy drop table demo_birds}
kesclose $h
puts "kesclose $h: done"

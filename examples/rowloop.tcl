# rowloop.tcl --
#
#	kesnext with a command: a template evaluated once per row, with column
#	references, variable bindings, break, and compute rows held back for
#	the next call.

source [file join [file dirname [info script]] common.tcl]
global kesmsg

set h [example_connect]
kessql $h {
    create table ex_sales (region varchar(10), amount int)
    insert into ex_sales values ('north', 10)
    insert into ex_sales values ('north', 20)
    insert into ex_sales values ('south', 5)
}
drain $h

# @1, @2 stand for the columns, @0 for the whole row; each value becomes
# one word, so a value is never evaluated as script.
kessql $h {select region, amount from ex_sales order by region, amount}
kesnext $h {puts [format "%-6s %3d  (row %s)" @1 @2 @0]}

# Variables instead of references: no substitution character, then pairs
# of a variable name and a column number.
set total 0
kessql $h {select region, amount from ex_sales}
kesnext $h {incr total $amount} {} amount 2
puts "total $total"

# break ends the loop; the next call goes on with the next row.
kessql $h {select amount from ex_sales order by amount}
kesnext $h {puts [list first @1]; break}
kesnext $h {puts [list then @1]}

# A compute row ends the loop over the regular rows and is held back; the
# next kesnext returns it. SQL Server (2012 and later) refuses the compute
# clause.
if {[catch {kessql $h {select region, amount from ex_sales order by region
                       compute sum(amount) by region}} err]} {
    puts "$err: $kesmsg(msgtext)"
} else {
    while {$kesmsg(nextrow) ne "NO_MORE_RESULTS"} {
        kesnext $h {puts [format "  %-6s %3d" @1 @2]}
        if {[string is integer -strict $kesmsg(nextrow)]} {
            puts "  subtotal [kesnext $h] ([kescols $h])"
        }
    }
}

kessql $h {drop table ex_sales}
drain $h
kesclose $h

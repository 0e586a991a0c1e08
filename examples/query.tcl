# query.tcl --
#
#	kessql, kesnext, kescols and kescancel: send batches, read every row of
#	every result set, describe the columns, and apply the conversion
#	options of kesmsg.

source [file join [file dirname [info script]] common.tcl]
global kesmsg

set h [example_connect]

kessql $h {
    create table ex_fruit (name varchar(20), price money, weight float null,
        picked datetime null)
    insert into ex_fruit values ('apple', 1.25, 0.2, '2004-03-02 07:05:09')
    insert into ex_fruit values ('pear', 2, null, null)
}
drain $h

# One row per call; kescols describes the columns before the first row.
if {[kessql $h {select * from ex_fruit order by name}] eq "REG_ROW"} {
    puts "columns [kescols $h], lengths $kesmsg(collengths),\
            types $kesmsg(coltypes)"
}
while {[llength [set row [kesnext $h]]]} {
    puts "row: $row"
}
puts "end of set: $kesmsg(nextrow)"

# Options are read at every value: NULL text, precision, date template.
set kesmsg(nullvalue) NULL
set kesmsg(floatprec) 3
set kesmsg(dateformat) {DD MON YYYY hh:mm}
kessql $h {select name, weight, picked from ex_fruit order by name}
while {[llength [set row [kesnext $h]]]} {
    puts "row: $row"
}

# Two result sets in one batch: an empty answer with NO_MORE_ROWS
# separates them, NO_MORE_RESULTS ends the batch.
kessql $h {select count(*) from ex_fruit select max(name) from ex_fruit}
while {1} {
    set row [kesnext $h]
    puts "[list $row] $kesmsg(nextrow)"
    if {$kesmsg(nextrow) eq "NO_MORE_RESULTS"} {
        break
    }
}

# kescancel throws away what was not read.
kessql $h {select name from ex_fruit}
kescancel $h
kesnext $h
puts "after cancel: $kesmsg(nextrow)"

# A failing batch: the command says which step failed, kesmsg says why.
if {[catch {kessql $h {select * from ex_no_such_table}} err]} {
    puts "$err: $kesmsg(msgno) $kesmsg(msgtext)"
}

kessql $h {drop table ex_fruit}
drain $h
kesclose $h

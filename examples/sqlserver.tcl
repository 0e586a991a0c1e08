# sqlserver.tcl --
#
#	One script for a Sybase server (TDS 5.0) and for SQL Server (TDS
#	7.4): FreeTDS picks the protocol from freetds.conf or the interfaces
#	file, and the script keeps to what both families do the same way.
#
#	For SQL Server, a freetds.conf section such as
#	    [SQLSERVER]
#	        host = db.example.com
#	        port = 1433
#	        tds version = 7.4
#	and then KESTRIN_SERVER=SQLSERVER KESTRIN_IFILE=that-file.

source [file join [file dirname [info script]] common.tcl]
global kesmsg

set h [example_connect]

# Values come back as the same text in both families.
kessql $h {
    create table ex_family (id int, name varchar(20), price money,
        weight float, ok bit, picked datetime, notes text null,
        picture image null)
}
drain $h
# A text or image value needs a text pointer before keswritetext can
# fill it. A Sybase server sends one with a NULL set by update; SQL
# Server sends a NULL without any, so an empty value is what both give
# a pointer for.
kessql $h {
    insert into ex_family values (1, 'apple', 1.25, 0.5, 1,
        '2004-03-02 07:05:09', '', 0x00)
}
drain $h
kessql $h {select id, name, price, weight, ok, picked from ex_family}
puts "row: [kesnext $h]"
drain $h

# A text column takes the file's bytes as they are: plain ASCII reads
# back the same everywhere (beyond ASCII, a SQL Server text column wants
# the bytes in its collation's code page, an ntext column UTF-16LE).
# An image column keeps any bytes.
set text [file join [pwd] ex-family-notes.txt]
set fd [open $text wb]
puts -nonewline $fd [string repeat "Picked in the morning.\n" 2000]
close $fd
set image [file join [pwd] ex-family-picture.bin]
set fd [open $image wb]
for {set i 0} {$i < 40000} {incr i} {
    puts -nonewline $fd [binary format c [expr {$i % 256}]]
}
close $fd

set kesmsg(maxtext) 1000000
foreach {column file} [list notes $text picture $image] {
    kessql $h "select $column from ex_family where id = 1"
    set sent [keswritetext $h ex_family.$column 1 $file -nolog]
    set back [file join [pwd] ex-family-back.bin]
    kessql $h "select $column from ex_family where id = 1"
    set received [kesreadtext $h $back]
    set a [open $file rb]
    set b [open $back rb]
    puts "$column: sent $sent, received $received, identical\
            [expr {[read $a] eq [read $b]}]"
    close $a
    close $b
    file delete $back
}
file delete $text $image

# A batch the server refuses: the numbers and texts are the server's own.
if {[catch {kessql $h {select * from ex_no_such_table}} message]} {
    puts "$message: $kesmsg(msgno) $kesmsg(msgtext)"
}

# An asynchronous batch, polled, read, then cancelled with what it had
# left: the connection serves the next batch at once.
kessql $h {select id from ex_family select name from ex_family} async
puts "ready: [kespoll $h -1]"
puts "first: [kesnext $h]"
kescancel $h
kessql $h {select count(*) from ex_family}
puts "count: [kesnext $h]"
drain $h

kessql $h {drop table ex_family}
drain $h
kesclose $h

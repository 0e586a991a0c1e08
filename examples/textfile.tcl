# textfile.tcl --
#
#	keswritetext and kesreadtext: a file into a text or image column and
#	back, byte for byte, through a fixed buffer.

source [file join [file dirname [info script]] common.tcl]
global kesmsg

set h [example_connect]
kessql $h {
    create table ex_docs (id int, body image null)
    insert into ex_docs values (1, null)
    update ex_docs set body = 0x00 where id = 1
}
drain $h

# Some binary data, 100000 bytes.
set src [file join [pwd] ex-doc-in.bin]
set fd [open $src wb]
for {set i 0} {$i < 100000} {incr i} {
    puts -nonewline $fd [binary format c [expr {$i % 251}]]
}
close $fd

# keswritetext takes the next row of the current result set; its column
# must already hold a value (a NULL column has no text pointer).
kessql $h {select body from ex_docs where id = 1}
puts "sent [keswritetext $h ex_docs.body 1 $src -nolog] bytes"

# The server sends text and image values up to kesmsg(maxtext) bytes.
set kesmsg(maxtext) 1000000
set dst [file join [pwd] ex-doc-out.bin]
kessql $h {select body from ex_docs where id = 1}
puts "received [kesreadtext $h $dst] bytes"

set a [open $src rb]
set b [open $dst rb]
puts "identical: [expr {[read $a] eq [read $b]}]"
close $a
close $b
file delete $src $dst

kessql $h {drop table ex_docs}
drain $h
kesclose $h

# procs.tcl --
#
#	Stored procedures: the return status in kesmsg(retstatus), the output
#	parameters with kescols and kesretval.

source [file join [file dirname [info script]] common.tcl]
global kesmsg

set h [example_connect]
kessql $h {
    create procedure ex_double @in int, @out int output as
        select @out = @in * 2
        select @in as input
        return 7
}
drain $h

kessql $h {declare @r int exec ex_double 21, @r output}
while {[llength [set row [kesnext $h]]]} {
    puts "row: $row"
}
# The call that found the end of the procedure's rows recorded its status;
# the parameters are readable until the next fetch. A server of the SQL
# Server family sends output parameters only to a remote procedure call,
# not for an exec in a batch: there the list is empty.
puts "return status $kesmsg(retstatus)"
puts "parameters [kescols $h] = [kesretval $h]"

kessql $h {drop procedure ex_double}
drain $h
kesclose $h

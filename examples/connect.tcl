# connect.tcl --
#
#	kesconnect, kesuse and kesclose: open a connection, look at and change
#	its database, and see how a failed login is reported in kesmsg.

source [file join [file dirname [info script]] common.tcl]
global kesmsg

set h [example_connect]
puts "connected as $h, database [kesuse $h]"

# Switching to a database the server does not have fails; the server's
# explanation is in kesmsg.
if {[catch {kesuse $h no_such_db} err]} {
    puts "$err ($kesmsg(msgno): $kesmsg(msgtext))"
}
puts "still in [kesuse $h]"
kesclose $h

# A wrong password: the command names the failing step, kesmsg tells why.
# The password itself is never shown.
if {[catch {example_connect nobody wrong-password} err]} {
    puts "$err: [lindex [split $kesmsg(msgtext) \n] end]"
}

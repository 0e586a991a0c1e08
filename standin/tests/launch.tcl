# launch.tcl --
#
#	The private stand-in of a client test script (clients.tcl,
#	catalog.tcl, clients_mssql.tcl, peers.tcl), sourced after tcltest: a
#	temporary folder of the script's own, a made-up password, and a
#	stand-in that keeps its temporary databases and its standard error in
#	that folder. The stand-in is stopped and the folder removed when the
#	script exits, also when it fails before its end.
#
#	Sets ::dir, ::password, ::chan, ::host and ::port.

# The folder: the script's own, so that scripts run side by side never
# see each other's files.
::tcltest::configure -tmpdir [file join [pwd] \
        [file rootname [file tail [info script]]]-[pid]]
set dir [::tcltest::temporaryDirectory]
set password pw[pid]x[clock clicks]
set f [open [file join $dir password] w]
puts $f $password
close $f

# launch_standin --
#
#	Starts the stand-in with the given options besides the password and
#	waits for its "listening on HOST:PORT" line.
proc launch_standin {standin args} {
    global dir chan host port env
    set saved [array get env TMPDIR]
    set env(TMPDIR) $dir
    set chan [open |[list $standin --password-file [file join $dir password] \
            {*}$args 2>> [file join $dir stderr]] r]
    unset env(TMPDIR)
    array set env $saved
    if {[gets $chan line] < 0
            || ![regexp {^listening on ([0-9.]+):([0-9]+)$} $line -> host port]} {
        puts stderr "kestrin-standin did not start: $line"
        exit 1
    }
}

# exit --
#
#	Stops the stand-in, shows what it wrote to its standard error and
#	removes the folder, then exits.
rename exit tcl_exit
proc exit {{code 0}} {
    global chan dir
    if {[info exists chan]} {
        foreach p [pid $chan] {
            catch {exec kill -TERM $p}
        }
        catch {close $chan}
    }
    set name [file join $dir stderr]
    if {[file exists $name] && [file size $name] > 0} {
        set fd [open $name]
        puts -nonewline stderr [read $fd]
        close $fd
    }
    file delete -force $dir
    tcl_exit $code
}

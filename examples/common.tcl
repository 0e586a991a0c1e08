# common.tcl --
#
#	Shared by the example scripts: loads the Kestrin package and opens a
#	connection described by the environment.
#
#	KESTRIN_SERVER    server name (default STANDIN)
#	KESTRIN_USER      login name (default sa)
#	KESTRIN_PASSWORD  password (required)
#	KESTRIN_IFILE     interfaces file (optional)
#	KESTRIN_LIBRARY   the library to load instead of package require
#
#	Against a private stand-in server:
#	    export KESTRIN_PASSWORD=secret
#	    kestrin-standin --interfaces /tmp/ifile &
#	    KESTRIN_IFILE=/tmp/ifile tclsh examples/query.tcl

if {[info exists ::env(KESTRIN_LIBRARY)]} {
    load $::env(KESTRIN_LIBRARY)
} else {
    package require Kestrin
}

# The connection settings, from the environment.
namespace eval example {
    variable server STANDIN
    variable user sa
    variable ifile ""
    foreach {var name} {server SERVER user USER ifile IFILE} {
        if {[info exists ::env(KESTRIN_$name)]} {
            set $var $::env(KESTRIN_$name)
        }
    }
    if {![info exists ::env(KESTRIN_PASSWORD)]} {
        puts stderr "set KESTRIN_PASSWORD to the server's password"
        exit 2
    }
}

# example_connect --
#
#	Opens a connection with the settings above, or with another user and
#	password, and returns its handle.
proc example_connect {{user ""} {password ""}} {
    if {$user eq ""} {
        set user $::example::user
        set password $::env(KESTRIN_PASSWORD)
    }
    set words [list $user $password $::example::server kestrin-example]
    if {$::example::ifile ne ""} {
        lappend words $::example::ifile
    }
    return [kesconnect {*}$words]
}

# drain --
#
#	Reads what is left of the current batch on a handle.
proc drain {h} {
    global kesmsg
    while {1} {
        kesnext $h
        if {$kesmsg(nextrow) eq "NO_MORE_RESULTS"} {
            return
        }
    }
}

# common.tcl --
#
#	The fixture every test file sources: loads the extension named by
#	KESTRIN_LIBRARY, imports tcltest and starts a private stand-in server
#	(KESTRIN_STANDIN) on a free loopback port with a fresh in-memory
#	database, a password made up for this run and its own interfaces file.
#	A stand-in that does not start is an error, never a skipped test.
#	Everything the stand-in writes (its temporary databases, its standard
#	error) stays in the fixture's own folder, which finish removes however
#	the stand-in ended; a file that ends without its finish stops the
#	stand-in and removes the folder on its way out.

package require tcltest 2.5
namespace import -force ::tcltest::*

# The sanitizer runtime is preloaded for this tclsh only; the programs it
# starts must not inherit it.
unset -nocomplain ::env(LD_PRELOAD)

if {![info exists ::kestrin_loaded]} {
    load $::env(KESTRIN_LIBRARY)
    set ::kestrin_loaded 1
}

# A file run in the same interpreter after one that failed before its
# finish: that file's stand-in goes first.
if {[info exists ::standin::chan] && $::standin::chan ne ""} {
    standin::kill
    file delete -force $::standin::dir
}

namespace eval standin {
    variable chan ""
    variable port 0
    variable host 127.0.0.1
    variable name STANDIN
    variable user sa
    variable password ""
    variable dir ""
    variable ifile ""
    variable data ""
    # The server family every test file runs against: sybase (TDS 5.0) or
    # mssql (TDS 7.4), from KESTRIN_FAMILY. A case whose behaviour differs
    # by family says so with the constraints of the same names or with
    # family_value.
    variable family sybase
    if {[info exists ::env(KESTRIN_FAMILY)]} {
        set family $::env(KESTRIN_FAMILY)
    }
    if {$family ni {sybase mssql}} {
        error "KESTRIN_FAMILY must be sybase or mssql, not \"$family\""
    }
}
::tcltest::testConstraint sybase [expr {$::standin::family eq "sybase"}]
::tcltest::testConstraint mssql [expr {$::standin::family eq "mssql"}]

# family_value --
#
#	Picks the value of the family the suite runs against from a list of
#	family value pairs: family_value sybase 5.0 mssql 7.4.
proc family_value {args} {
    dict get $args $::standin::family
}

# raiserror_sql, raised_number --
#
#	A raiserror of a message number and text in the family's dialect,
#	and the number it raises: Sybase's raiserror N 'text' (N from
#	20000); SQL Server since 2012 takes only raiserror('text', 16, 1),
#	whose message is 50000, severity 16.
proc raiserror_sql {number text} {
    family_value sybase "raiserror $number '$text'" \
        mssql "raiserror('$text', 16, 1)"
}
proc raised_number {number} {
    family_value sybase $number mssql 50000
}

# with_tmpdir --
#
#	Evaluates a script in the caller with TMPDIR set to a folder, so that
#	the programs it starts keep their temporary files there.
proc with_tmpdir {dir script} {
    set saved [array get ::env TMPDIR]
    set ::env(TMPDIR) $dir
    catch {uplevel 1 $script} result options
    unset ::env(TMPDIR)
    array set ::env $saved
    return -options $options $result
}

# standin::start --
#
#	Starts the stand-in and waits for its "listening on HOST:PORT" line.
#	With a data directory the databases are kept there across restarts;
#	options are further words for the stand-in (--max-connections N, say).
proc standin::start {{data ""} args} {
    variable chan
    variable port
    variable host
    variable password
    variable dir
    variable ifile
    variable name
    variable user
    if {$dir eq ""} {
        set dir [file join [::tcltest::temporaryDirectory] \
                standin-[pid]-[clock clicks]]
        file mkdir $dir
        set password pw[expr {int(rand() * 1e9)}]x[clock clicks]
        set fd [open [file join $dir password] w]
        puts $fd $password
        close $fd
    }
    set ifile [file join $dir interfaces]
    set cmd [list $::env(KESTRIN_STANDIN) --user $user \
            --password-file [file join $dir password] \
            --port 0 --name $name --interfaces $ifile \
            --family $::standin::family]
    if {$data ne ""} {
        lappend cmd --data $data
    }
    lappend cmd {*}$args
    # Its temporary folder goes inside this one, and its standard error
    # into a file here rather than down the pipe the test runner reads,
    # which a stand-in outliving this process would hold open.
    lappend cmd 2>> [file join $dir stderr]
    set chan [with_tmpdir $dir {open |$cmd r}]
    fconfigure $chan -buffering line
    set line ""
    set deadline [expr {[clock milliseconds] + 20000}]
    while {[gets $chan line] < 0} {
        if {[eof $chan] || [clock milliseconds] > $deadline} {
            catch {close $chan}
            set chan ""
            report_errors
            error "kestrin-standin did not start"
        }
        after 10
    }
    if {![regexp {^listening on ([0-9.]+):([0-9]+)$} $line -> host port]} {
        error "kestrin-standin said: $line"
    }
    return $port
}

# standin::stop, standin::kill --
#
#	Stop the stand-in with SIGTERM (its own clean shutdown), or kill it at
#	once with SIGKILL, as a crash would, and wait for it to exit.
proc standin::stop {} {
    send_signal TERM
}
proc standin::kill {} {
    send_signal KILL
}
proc standin::send_signal {signal} {
    variable chan
    if {$chan eq ""} {
        return
    }
    foreach p [pid $chan] {
        catch {exec kill -$signal $p}
    }
    catch {close $chan}
    set chan ""
    report_errors
}

# standin::report_errors --
#
#	Copies what the stand-in wrote to its standard error (a sanitizer's
#	report, say) to this file's standard error, once.
proc standin::report_errors {} {
    variable dir
    set name [file join $dir stderr]
    if {$dir eq "" || ![file exists $name] || [file size $name] == 0} {
        return
    }
    set fd [open $name r]
    puts -nonewline stderr [read $fd]
    close $fd
    close [open $name w]
}

# exit --
#
#	Tcl's exit, which tclsh also calls when a file fails before its
#	finish: the stand-in is killed and its folder removed first.
if {[info commands ::standin::tcl_exit] eq ""} {
    rename ::exit ::standin::tcl_exit
    proc ::exit {{code 0}} {
        catch {standin::kill}
        if {$::standin::dir ne ""} {
            catch {file delete -force $::standin::dir}
        }
        ::standin::tcl_exit $code
    }
}

standin::start

# standin::tds_version --
#
#	The TDS version the stand-in pins in the interfaces file it writes
#	(5.0, or 7.4 for the SQL Server family): the one place that says it.
proc standin::tds_version {} {
    variable ifile
    set fd [open $ifile r]
    set text [read $fd]
    close $fd
    if {![regexp {query\s+tcp\s+(\S+)} $text -> version]} {
        error "no query line in $ifile"
    }
    return $version
}

# interfaces_file --
#
#	Writes an interfaces file (a tcltest file named `name`) with one
#	entry, server at a loopback port, at the stand-in's TDS version, and
#	returns its name: a relay or proxy in front of the stand-in, or a
#	server that is not there.
proc interfaces_file {name server port} {
    makeFile "$server\n\tquery tcp [standin::tds_version] 127.0.0.1 $port\n" \
            $name
}

# free_port --
#
#	A loopback port on which nothing listens: one the system just gave
#	out and took back.
proc free_port {} {
    set s [socket -server {apply {args {}}} -myaddr 127.0.0.1 0]
    set port [lindex [fconfigure $s -sockname] 2]
    close $s
    return $port
}

# sanitizer_preload --
#
#	The sanitizer runtimes a sanitized build of the extension needs
#	preloaded in a child tclsh that loads it (the fixture keeps them from
#	the programs the tests start); empty for an ordinary build.
proc sanitizer_preload {} {
    set preload {}
    foreach runtime {asan ubsan} {
        foreach line [split [exec ldd $::env(KESTRIN_LIBRARY)] \n] {
            if {[regexp "lib$runtime\\.so\\S* => (\\S+)" $line -> path]} {
                lappend preload $path
            }
        }
    }
    join $preload :
}

# open_test_handle --
#
#	Opens a connection to the stand-in by its server name through the
#	interfaces file and returns the handle.
proc open_test_handle {{app kestrin-test}} {
    kesconnect $::standin::user $::standin::password $::standin::name \
            $app $::standin::ifile
}

# close_all_handles --
#
#	Closes every connection a test left open.
proc close_all_handles {} {
    for {set i 0} {$i < 50} {incr i} {
        catch {kesclose kestrin$i}
    }
}

# restore_options --
#
#	Puts the kesmsg conversion options back to their defaults.
proc restore_options {} {
    global kesmsg
    array set kesmsg {
        nullvalue default floatprec {} maxtext 32768 dateformat {}
        fixedchar {}
    }
}

# error_case, result_case --
#
#	One test per row of a table: the script must fail with exactly the
#	given message, or succeed with exactly the given result.
proc error_case {id script message args} {
    uplevel 1 [list test $id $script -body $script -returnCodes error \
            -result $message {*}$args]
}
proc result_case {id script result args} {
    uplevel 1 [list test $id $script -body $script -result $result {*}$args]
}

# finish --
#
#	The last line of every test file: closes what is open, stops the
#	stand-in, removes its folder and reports.
proc finish {} {
    close_all_handles
    standin::stop
    if {$::standin::dir ne ""} {
        file delete -force $::standin::dir
    }
    ::tcltest::cleanupTests
}

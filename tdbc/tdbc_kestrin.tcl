# tdbc_kestrin.tcl --
#
#	tdbc::kestrin, the TDBC driver over the Kestrin commands: a connection,
#	a statement and a result set class derived from TDBC's base classes.
#	Parameters travel as literals the driver writes, rows are read with
#	kesnext and NULL is told apart through a nullvalue sentinel.

package require Tcl 8.6-
package require tdbc 1.0
package require Kestrin 2.5

package provide tdbc::kestrin 1.0

namespace eval ::tdbc::kestrin {
    namespace export connection

    # The nullvalue the driver reads with. U+0000 never occurs in a
    # converted value: DB-Library's texts end at their first NUL byte,
    # while Tcl keeps this one as its own two-byte form.
    variable NULL \u0000NULL

    # The five kesmsg options and the values the driver reads with: whole
    # text and image values, every digit of a float, ISO dates, the
    # sentinel, and char values with their trailing blanks.
    variable OPTIONS {nullvalue floatprec maxtext dateformat fixedchar}
    variable DRIVER_OPTIONS [list nullvalue $NULL floatprec 17 \
            maxtext 2147483647 dateformat {YYYY-MM-DD hh:mm:ss.ms} \
            fixedchar yes]

    # The column name of the hidden count the driver appends to a batch.
    variable ROWCOUNT_COLUMN tdbc_kestrin_rowcount

    # Rows a statement buffers of another statement's pending results
    # before it refuses to run.
    variable BUFFER_LIMIT 100000

    # Rows read from the server at a time.
    variable CHUNK 256

    # What differs between the two server families: N'' literals and max
    # types for text, the marking of a backslash before a line end (which
    # the SQL Server family removes from a literal) and the isolation
    # level words.
    variable FAMILIES {
        sybase {
            nliteral 0 maxtype 0 markbackslash 0
            isolation {readuncommitted 0 readcommitted 1
                repeatableread 2 serializable 3}
        }
        sqlserver {
            nliteral 1 maxtype 1 markbackslash 1
            isolation {readuncommitted {read uncommitted}
                readcommitted {read committed}
                repeatableread {repeatable read} serializable serializable}
        }
    }

    # TDBC type names, with the declaration of a variable of that type
    # (precision and scale are filled in) and the literal rule.
    variable TYPES {
        bigint        {bigint integer}
        integer       {int integer}
        smallint      {smallint integer}
        tinyint       {tinyint integer}
        bit           {bit bit}
        decimal       {decimal(%p,%s) decimal}
        numeric       {numeric(%p,%s) decimal}
        double        {float float}
        float         {float float}
        real          {real float}
        char          {char(%w) string}
        varchar       {varchar(%w) string}
        longvarchar   {varchar(%w) string}
        wchar         {nchar(%w) wstring}
        wvarchar      {nvarchar(%w) wstring}
        wlongvarchar  {nvarchar(%w) wstring}
        binary        {binary(%w) binary}
        varbinary     {varbinary(%w) binary}
        longvarbinary {varbinary(%w) binary}
        date          {datetime string}
        time          {datetime string}
        timestamp     {datetime string}
    }

    # The ranges of the integer types.
    variable RANGES {
        bigint {-9223372036854775808 9223372036854775807}
        integer {-2147483648 2147483647}
        smallint {-32768 32767}
        tinyint {0 255}
    }

    # SQLSTATEs of server and DB-Library message numbers.
    variable SQLSTATES {
        208 42S02 207 42S22 102 42000 156 42000 2812 42000
        2627 23000 2601 23000 547 23000 515 23000 1205 40001
        8134 22012 3607 22012 8115 22003 220 22003 232 22003 3606 22003
        233 23000 245 22018 257 22018 8114 22018 18456 28000 4002 28000
        20047 08S01 20006 08S01 20004 08S01 20009 08S01
    }

    # The message capture while a traced command runs: the messages and
    # the length of kesmsg(msgtext) recorded so far, and the connection.
    variable captured 0
    variable captured_length 0
    variable capture_conn ""
}

# ::tdbc::kestrin::Error --
#
#	Raises a TDBC error of the given SQLSTATE with the message and the
#	driver's detail list.
proc ::tdbc::kestrin::Error {sqlstate message {detail {}}} {
    return -code error -level 2 \
            -errorcode [list TDBC [::tdbc::mapSqlState $sqlstate] \
            $sqlstate kestrin $detail] $message
}

# ::tdbc::kestrin::SetOptions, RestoreOptions --
#
#	Set the driver's kesmsg options, returning the user's values; put the
#	user's values back (an option that was unset is unset again).
proc ::tdbc::kestrin::SetOptions {} {
    variable OPTIONS
    variable DRIVER_OPTIONS
    upvar #0 kesmsg m
    set saved {}
    foreach name $OPTIONS {
        if {[info exists m($name)]} {
            lappend saved $name $m($name)
        }
    }
    array set m $DRIVER_OPTIONS
    return $saved
}
proc ::tdbc::kestrin::RestoreOptions {saved} {
    variable OPTIONS
    upvar #0 kesmsg m
    foreach name $OPTIONS {
        if {[dict exists $saved $name]} {
            set m($name) [dict get $saved $name]
        } else {
            unset -nocomplain m($name)
        }
    }
}

# ::tdbc::kestrin::Guard --
#
#	Runs script in the caller with the driver's kesmsg options and puts
#	the user's values back afterwards, also when the script fails.
proc ::tdbc::kestrin::Guard {script} {
    set saved [SetOptions]
    try {
        uplevel 1 $script
    } finally {
        RestoreOptions $saved
    }
}

# ::tdbc::kestrin::Capture --
#
#	The write trace on kesmsg(msgtext) while the driver sends a batch or
#	moves to the next result set: the message handler writes msgtext
#	last, so every firing with one more message number records that
#	message whole.
proc ::tdbc::kestrin::Capture {args} {
    variable captured
    variable captured_length
    variable capture_conn
    upvar #0 kesmsg m
    if {![info exists m(msgno)] || $m(msgno) eq ""} {
        set captured 0
        set captured_length 0
        return
    }
    set numbers [split $m(msgno) \n]
    if {[llength $numbers] <= $captured} {
        return
    }
    # The text of the new message is what follows the texts already seen
    # and the newline that joins it on.
    set texts $m(msgtext)
    set skip [expr {$captured_length > 0 ? $captured_length + 1 : 0}]
    set text [string range $texts $skip end]
    incr captured
    set captured_length [string length $texts]
    Tell $capture_conn AddMessage [list number [lindex $numbers end] \
            severity [Element severity] state [Element msgstate] \
            text $text procedure [Element procname] line [Element line]]
}

# ::tdbc::kestrin::LoopExit --
#
#	The arguments of the return that ends a foreach whose body answered
#	`status` (anything but ok and continue) with `result` and `options`:
#	a return in the body returns from the foreach's caller, a break ends
#	the loop with an empty result, an error goes on up as it came.
proc ::tdbc::kestrin::LoopExit {status result options} {
    switch -exact -- $status {
        2 {
            dict incr options -level
            return [list -options $options $result]
        }
        3 {
            return [list -code ok {}]
        }
        default {
            return [list -options $options $result]
        }
    }
}

# ::tdbc::kestrin::Tell --
#
#	Calls a method of the driver's own on one of its objects; those
#	methods stay out of the objects' public interface.
proc ::tdbc::kestrin::Tell {object method args} {
    tailcall [info object namespace $object]::my $method {*}$args
}

proc ::tdbc::kestrin::Element {name} {
    upvar #0 kesmsg m
    if {[info exists m($name)]} {
        return $m($name)
    }
    return ""
}

# ::tdbc::kestrin::Traced --
#
#	Runs a Kestrin command for conn with the message capture on. The
#	messages already in kesmsg are not the command's: kesconnect, which
#	clears nothing when the login fails, appends to them.
proc ::tdbc::kestrin::Traced {conn args} {
    variable captured 0
    variable captured_length 0
    variable capture_conn $conn
    upvar #0 kesmsg m
    if {[info exists m(msgno)] && $m(msgno) ne ""} {
        set captured [llength [split $m(msgno) \n]]
        set captured_length [string length [Element msgtext]]
    }
    trace add variable ::kesmsg(msgtext) write ::tdbc::kestrin::Capture
    try {
        return [uplevel 1 $args]
    } finally {
        trace remove variable ::kesmsg(msgtext) write ::tdbc::kestrin::Capture
        set capture_conn ""
    }
}

# ::tdbc::kestrin::FamilyOfVersion --
#
#	The family of a server from its @@version text: sqlserver when the
#	first line names the maker or gives the version as four numbers after
#	a dash, as a SQL Server's does; otherwise sybase, whose text is
#	slash-separated.
proc ::tdbc::kestrin::FamilyOfVersion {version} {
    set first [lindex [split $version \n] 0]
    if {[string match -nocase *microsoft* $first]
            || [regexp {^[^/]* - [0-9]+(\.[0-9]+){3}( |$)} $first]} {
        return sqlserver
    }
    return sybase
}

# ::tdbc::kestrin::Quote --
#
#	The literal of a string value: quoted with every quote doubled, NUL
#	characters as char(0) pieces, an N prefix where the family wants one.
#	A family that removes a backslash before a line end gets one literal
#	with a marker after each such backslash, which replace takes out on the
#	server in a binary collation, so that it matches the marker alone; a
#	join of pieces too long for the family's short strings starts with a
#	max type, so that + does not cut it.
proc ::tdbc::kestrin::Quote {value family {wide 0}} {
    variable FAMILIES
    set rules [dict get $FAMILIES $family]
    set prefix ""
    if {[dict get $rules nliteral]
            && ($wide || [regexp {[^\u0001-\u007f]} $value])} {
        set prefix N
    }
    if {$value eq ""} {
        return ''
    }
    set marker ""
    if {[dict get $rules markbackslash] && [regexp {\\\r?\n} $value]} {
        set marker [Marker $value]
        set value [string map [list \\\r\n \\$marker\r\n \\\n \\$marker\n] \
                $value]
    }
    set pieces {}
    set first 1
    foreach part [split $value \u0000] {
        if {!$first} {
            lappend pieces char(0)
        }
        set first 0
        if {$part ne ""} {
            lappend pieces $prefix'[string map {' ''} $part]'
        }
    }
    # Pieces come of NULs, which take the N prefix. A short string holds
    # 4000 N characters, which never take more than their UTF-8 bytes.
    if {[llength $pieces] > 1 && [dict get $rules maxtype]
            && [string length [encoding convertto utf-8 $value]] > 4000} {
        lset pieces 0 "cast([lindex $pieces 0] as nvarchar(max))"
    }
    set literal [join $pieces +]
    if {$marker ne ""} {
        if {[llength $pieces] > 1} {
            set literal ($literal)
        }
        # The result compares in the database's collation again, as the
        # plain literal would.
        set literal "replace($literal collate Latin1_General_BIN2,\
                $prefix'$marker', $prefix'') collate database_default"
    }
    return $literal
}

# ::tdbc::kestrin::Marker --
#
#	A short printable marker that value does not hold, without a backslash
#	or a line end, so that no match of it can overlap one put beside them.
proc ::tdbc::kestrin::Marker {value} {
    foreach marker {~ ^ | `} {
        if {[string first $marker $value] < 0} {
            return $marker
        }
    }
    for {set n 0} {[string first ~$n $value] >= 0} {incr n} {}
    return ~$n
}

# ::tdbc::kestrin::Literal --
#
#	The SQL literal of value for a parameter of the given type
#	(precision, scale), or an error when the value is not of the type.
proc ::tdbc::kestrin::Literal {name value type family} {
    variable TYPES
    variable RANGES
    set rule [lindex [dict get $TYPES $type] 1]
    switch -exact -- $rule {
        integer {
            # Leading zeros go first: Tcl 8.6 would read 0042 as octal.
            if {![regexp {^([+-]?)0*([0-9]+)$} $value -> sign digits]
                    || [set number $sign$digits] < [lindex [dict get $RANGES $type] 0]
                    || $number > [lindex [dict get $RANGES $type] 1]} {
                Error 22018 "parameter \"$name\": \"$value\" is not\
                        a value of type $type" [list param $name]
            }
            return $number
        }
        bit {
            if {![string is boolean -strict $value]} {
                Error 22018 "parameter \"$name\": \"$value\" is not\
                        a value of type bit" [list param $name]
            }
            return [expr {$value ? 1 : 0}]
        }
        decimal {
            if {![regexp {^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$} $value]} {
                Error 22018 "parameter \"$name\": \"$value\" is not\
                        a value of type $type" [list param $name]
            }
            return $value
        }
        float {
            if {![regexp {^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$} \
                    $value]} {
                Error 22018 "parameter \"$name\": \"$value\" is not\
                        a value of type $type" [list param $name]
            }
            return $value
        }
        binary {
            if {[regexp {[^\u0000-\u00ff]} $value]} {
                Error 22018 "parameter \"$name\": not a byte string"\
                        [list param $name]
            }
            return 0x[binary encode hex $value]
        }
        wstring {
            return [Quote $value $family 1]
        }
        default {
            return [Quote $value $family]
        }
    }
}

# ::tdbc::kestrin::Declaration --
#
#	The type of a variable declared for an output parameter.
proc ::tdbc::kestrin::Declaration {info} {
    variable TYPES
    set type [dict get $info type]
    set precision [dict get $info precision]
    set scale [dict get $info scale]
    set width [expr {$precision > 0 ? $precision : 255}]
    if {$precision <= 0} {
        set precision 18
    }
    return [string map [list %p $precision %s $scale %w $width] \
            [lindex [dict get $TYPES $type] 0]]
}

# ::tdbc::kestrin::DefinesObject --
#
#	True when a batch creates a procedure, trigger, view, rule or default:
#	such a statement must be the whole batch, so no count may follow it.
proc ::tdbc::kestrin::DefinesObject {sql} {
    # Leading comments and blanks do not count.
    set rest [string trimleft $sql]
    while {[string match --* $rest] || [string match /\\** $rest]} {
        if {[string match --* $rest]} {
            set end [string first \n $rest]
        } else {
            set end [string first */ $rest 2]
            if {$end >= 0} {
                incr end
            }
        }
        if {$end < 0} {
            return 0
        }
        set rest [string trimleft [string range $rest $end+1 end]]
    }
    return [regexp -nocase \
            {^create\s+(or\s+replace\s+)?(proc|procedure|trigger|view|rule|default)\M} \
            $rest]
}

#------------------------------------------------------------------------
#
# tdbc::kestrin::connection --
#
#	A connection: one Kestrin handle.
#
#------------------------------------------------------------------------

::oo::class create ::tdbc::kestrin::connection {
    superclass ::tdbc::connection

    # Handle: the Kestrin handle, "" once closed. Family: sybase or
    # sqlserver. Isolation, Readonly, Timeout: the configured options.
    # Messages: the server messages of the last statement. Active: the result
    # set that reads the handle's pending results. InTransaction: 1
    # between begintransaction and commit or rollback.
    variable Handle Family Isolation Readonly Timeout Messages Active \
            InTransaction

    constructor args {
        next
        set Handle ""
        set Messages {}
        set Active ""
        set InTransaction 0
        set Isolation readcommitted
        set Readonly 0
        set Timeout 0
        if {[llength $args] % 2 != 0} {
            ::tdbc::kestrin::Error HY000 "wrong # args: should be\
                    \"[lrange [info level 0] 0 end-[llength $args]]\
                    ?-option value?...\"" wrongNumArgs
        }
        set login [dict create -user sa -password "" -server "" \
                -appname tdbc_kestrin -interfaces "" -database "" \
                -family ""]
        set config {}
        foreach {option value} $args {
            if {[dict exists $login $option]} {
                dict set login $option $value
            } else {
                lappend config $option $value
            }
        }
        set Family [dict get $login -family]
        if {$Family ni {"" sybase sqlserver}} {
            ::tdbc::kestrin::Error HY000 "bad family \"$Family\":\
                    must be sybase or sqlserver" badFamily
        }
        set words [list [dict get $login -user] [dict get $login -password]]
        if {[dict get $login -server] ne ""
                || [dict get $login -interfaces] ne ""} {
            lappend words [dict get $login -server] [dict get $login -appname]
            if {[dict get $login -interfaces] ne ""} {
                lappend words [dict get $login -interfaces]
            }
        }
        ::tdbc::kestrin::Guard {
            # Captured as they arrive: a refused login's severity does not
            # stay in kesmsg, where over TDS 7 FreeTDS's closing error
            # (20002, severity 9) writes its own.
            if {[catch {::tdbc::kestrin::Traced [self] kesconnect \
                    {*}$words} result]} {
                my Fail $result
            }
            set Handle $result
        }
        if {$Family eq ""} {
            # The question itself needs no family's literals.
            set Family sybase
            set Family [my DetectFamily]
        }
        if {[dict get $login -database] ne ""} {
            my configure -database [dict get $login -database]
        }
        if {[llength $config]} {
            my configure {*}$config
        }
    }

    destructor {
        my Drop
    }

    # Drop: closes the handle; the result set reading it reads no more.
    method Drop {} {
        if {$Active ne "" && [info object isa object $Active]} {
            ::tdbc::kestrin::Tell $Active Abandon
        }
        set Active ""
        if {$Handle ne ""} {
            catch {kesclose $Handle}
            set Handle ""
        }
    }

    forward statementCreate ::tdbc::kestrin::statement create

    # The server family, from the version text the server gives.
    method DetectFamily {} {
        ::tdbc::kestrin::FamilyOfVersion \
                [lindex [my Query {select @@version}] 0 0]
    }

    # handle: the Kestrin handle of the connection.
    method handle {} {
        my CheckOpen
        return $Handle
    }

    method family {} {
        return $Family
    }

    # messages: the server messages of the last statement, as dicts.
    method messages {} {
        return $Messages
    }

    method CheckOpen {} {
        if {$Handle eq ""} {
            ::tdbc::kestrin::Error 08003 "connection is closed" closed
        }
    }

    method AddMessage {message} {
        lappend Messages $message
    }

    # Messages that arrived while rows were read, without the capture: the
    # numbers and texts of all of them, the other details of the last.
    method AddUntracedMessages {} {
        upvar #0 kesmsg m
        set numbers [split $m(msgno) \n]
        set texts [split $m(msgtext) \n]
        if {[llength $texts] != [llength $numbers]} {
            set texts [concat [lrepeat [expr {[llength $numbers] - 1}] ""] \
                    [list $m(msgtext)]]
        }
        foreach number $numbers text $texts {
            lappend Messages [list number $number \
                    severity [::tdbc::kestrin::Element severity] \
                    state [::tdbc::kestrin::Element msgstate] text $text \
                    procedure [::tdbc::kestrin::Element procname] \
                    line [::tdbc::kestrin::Element line]]
        }
    }

    # Raises the TDBC error for a Kestrin command that failed with text:
    # the first server error of the statement, else DB-Library's error.
    method Fail {text {from 0}} {
        upvar #0 kesmsg m
        if {[info exists m(msgno)] && $m(msgno) ne ""
                && [llength $Messages] <= $from} {
            my AddUntracedMessages
        }
        set number ""
        set message ""
        foreach msg [lreverse [lrange $Messages $from end]] {
            if {[dict get $msg severity] eq "" || [dict get $msg severity] > 10} {
                set number [dict get $msg number]
                set message [dict get $msg text]
                break
            }
        }
        if {$number eq "" && [::tdbc::kestrin::Element dberr] ne ""} {
            set number [::tdbc::kestrin::Element dberr]
            set message [::tdbc::kestrin::Element dberrstr]
        }
        if {$number eq "" && $Handle ne ""} {
            # FreeTDS reports nothing when it first finds the server gone
            # (nor for a batch it refuses to send): a harmless batch tells
            # the two apart.
            if {[catch {kessql $Handle {select 1}}]} {
                set number [::tdbc::kestrin::Element dberr]
                set message [::tdbc::kestrin::Element dberrstr]
            } else {
                catch {kescancel $Handle}
            }
        }
        if {$number eq ""} {
            set message $text
        }
        set sqlstate HY000
        if {[dict exists $::tdbc::kestrin::SQLSTATES $number]} {
            set sqlstate [dict get $::tdbc::kestrin::SQLSTATES $number]
        }
        if {$sqlstate eq "08S01" && $Handle ne ""} {
            # The server went away: the handle is of no further use.
            my Drop
        }
        ::tdbc::kestrin::Error $sqlstate $message [list msgno $number]
    }

    # Send: sends a batch for result set rs, after the result set that
    # still reads the connection has buffered what it has not read.
    # Returns kessql's answer.
    method Send {sql {rs ""}} {
        my CheckOpen
        if {$Active ne "" && $Active ne $rs} {
            if {[info object isa object $Active]} {
                ::tdbc::kestrin::Tell $Active Detach
            }
            set Active ""
        }
        set Messages {}
        ::tdbc::kestrin::Guard {
            if {[catch {::tdbc::kestrin::Traced [self] kessql $Handle $sql} \
                    answer]} {
                my Fail $answer
            }
        }
        set Active $rs
        return $answer
    }

    # The result set that reads the handle now, or "".
    method Active {} {
        return $Active
    }
    method Release {rs} {
        if {$Active eq $rs} {
            set Active ""
        }
    }

    # Query: all rows of a batch of the driver's own, as lists.
    method Query {sql} {
        set stmt [my prepare $sql]
        try {
            return [$stmt allrows -as lists]
        } finally {
            $stmt close
        }
    }

    # Exec: a batch of the driver's own that returns nothing.
    method Exec {sql} {
        set stmt [::tdbc::kestrin::statement new [self] $sql 0]
        try {
            $stmt allrows
        } finally {
            $stmt close
        }
        return
    }

    method configure args {
        my CheckOpen
        set names {-encoding -isolation -readonly -timeout -database}
        if {[llength $args] == 0} {
            set result {}
            foreach name $names {
                lappend result $name [my configure $name]
            }
            return $result
        }
        if {[llength $args] == 1} {
            set option [::tdbc::kestrin::Option [lindex $args 0] $names]
            switch -exact -- $option {
                -encoding {
                    return utf-8
                }
                -isolation {
                    return $Isolation
                }
                -readonly {
                    return $Readonly
                }
                -timeout {
                    return $Timeout
                }
                -database {
                    ::tdbc::kestrin::Guard {
                        if {[catch {kesuse $Handle} result]} {
                            my Fail $result
                        }
                    }
                    return $result
                }
            }
        }
        if {[llength $args] % 2 != 0} {
            ::tdbc::kestrin::Error HY000 "wrong # args: should be\
                    \"[lrange [info level 0] 0 1] ?-option value?...\"" \
                    wrongNumArgs
        }
        foreach {option value} $args {
            set option [::tdbc::kestrin::Option $option $names]
            switch -exact -- $option {
                -encoding {
                    if {[string tolower $value] ni {utf-8 utf8}} {
                        ::tdbc::kestrin::Error 0A000 "-encoding not\
                                supported: the connection's character set\
                                is UTF-8" encoding
                    }
                }
                -isolation {
                    set words [dict get $::tdbc::kestrin::FAMILIES \
                            $Family isolation]
                    if {![dict exists $words $value]} {
                        ::tdbc::kestrin::Error HY000 "bad isolation level\
                                \"$value\": must be readuncommitted,\
                                readcommitted, repeatableread or\
                                serializable" badIsolation
                    }
                    my Exec "set transaction isolation level\
                            [dict get $words $value]"
                    set Isolation $value
                }
                -readonly {
                    if {![string is boolean -strict $value]} {
                        ::tdbc::kestrin::Error HY000 "expected boolean\
                                but got \"$value\"" badBoolean
                    }
                    if {$value} {
                        ::tdbc::kestrin::Error 0A000 "-readonly not\
                                supported: the server has no read-only\
                                sessions" readonly
                    }
                }
                -timeout {
                    if {![string is integer -strict $value] || $value < 0} {
                        ::tdbc::kestrin::Error HY000 "expected a\
                                non-negative integer but got \"$value\""\
                                badTimeout
                    }
                    if {$value != 0} {
                        ::tdbc::kestrin::Error 0A000 "-timeout not\
                                supported: a query waits until the server\
                                answers" timeout
                    }
                }
                -database {
                    ::tdbc::kestrin::Guard {
                        if {[catch {kesuse $Handle $value} result]} {
                            my Fail $result
                        }
                    }
                }
            }
        }
        return
    }

    # preparecall: ?var =? procname(?:arg, ...?)
    method preparecall {call} {
        if {![regexp {^\s*(?:([A-Za-z_][A-Za-z_0-9]*)\s*=\s*)?([^\s(]+)\s*\((.*)\)\s*$} \
                $call -> status proc arglist]
                && ![regexp {^\s*(?:([A-Za-z_][A-Za-z_0-9]*)\s*=\s*)?([^\s(]+)\s*$} \
                $call -> status proc]} {
            ::tdbc::kestrin::Error 42000 "bad call \"$call\": must be\
                    ?var =? procname(?:arg, ...?)" badCall
        }
        if {![info exists arglist]} {
            set arglist ""
        }
        set sql "exec $proc $arglist"
        if {$status ne ""} {
            set sql "exec @kestrin_status = $proc $arglist"
        }
        my variable statementSeq
        return [my statementCreate Stmt::[incr statementSeq] [self] $sql 1 \
                [list $status $proc]]
    }

    method begintransaction {} {
        if {$InTransaction} {
            ::tdbc::kestrin::Error 25000 "transaction already in progress"\
                    nestedTransaction
        }
        my Exec {begin transaction}
        set InTransaction 1
        return
    }

    method commit {} {
        if {!$InTransaction} {
            ::tdbc::kestrin::Error 25000 "no transaction is in progress"\
                    noTransaction
        }
        set InTransaction 0
        my Exec {commit transaction}
        return
    }

    method rollback {} {
        if {!$InTransaction} {
            ::tdbc::kestrin::Error 25000 "no transaction is in progress"\
                    noTransaction
        }
        set InTransaction 0
        my Exec {if @@trancount > 0 rollback transaction}
        return
    }

    # Rows of a catalog procedure as dicts, the arguments quoted as
    # parameters are.
    method CatalogRows {proc args} {
        set words {}
        foreach {name value} $args {
            if {$value eq ""} {
                lappend words "$name = null"
            } else {
                lappend words "$name = [::tdbc::kestrin::Quote $value $Family]"
            }
        }
        set stmt [::tdbc::kestrin::statement new [self] \
                "exec $proc [join $words {, }]" 0]
        try {
            return [$stmt allrows -as dicts]
        } finally {
            $stmt close
        }
    }

    method tables {{pattern %}} {
        set result {}
        foreach row [my CatalogRows sp_tables @table_name $pattern] {
            set info {}
            foreach {key from} {
                catalog TABLE_QUALIFIER schema TABLE_OWNER name TABLE_NAME
                type TABLE_TYPE remarks REMARKS
            } {
                if {[dict exists $row $from]} {
                    dict set info $key [dict get $row $from]
                }
            }
            dict set result [dict get $row TABLE_NAME] $info
        }
        return $result
    }

    method columns {table {pattern %}} {
        set result {}
        foreach row [my CatalogRows sp_columns @table_name $table \
                @column_name $pattern] {
            set info {}
            foreach {key from} {
                name COLUMN_NAME precision PRECISION scale SCALE
                nullable NULLABLE length LENGTH radix RADIX
                remarks REMARKS
            } {
                if {[dict exists $row $from]} {
                    dict set info $key [dict get $row $from]
                }
            }
            if {[dict exists $row TYPE_NAME]} {
                dict set info type [::tdbc::kestrin::TdbcType \
                        [dict get $row TYPE_NAME]]
                dict set info typename [dict get $row TYPE_NAME]
            }
            dict set result [dict get $row COLUMN_NAME] $info
        }
        return $result
    }

    method primarykeys {table} {
        set result {}
        foreach row [my CatalogRows sp_pkeys @table_name $table] {
            set info {}
            foreach {key from} {
                tableCatalog TABLE_QUALIFIER tableSchema TABLE_OWNER
                tableName TABLE_NAME columnName COLUMN_NAME
                ordinalPosition KEY_SEQ constraintName PK_NAME
            } {
                if {[dict exists $row $from]} {
                    dict set info $key [dict get $row $from]
                }
            }
            lappend result $info
        }
        return $result
    }

    method foreignkeys args {
        if {[llength $args] % 2 != 0} {
            ::tdbc::kestrin::Error HY000 "wrong # args: should be\
                    [lrange [info level 0] 0 1] ?-option value?..."\
                    wrongNumArgs
        }
        set words {}
        foreach {option value} $args {
            switch -exact -- $option {
                -primary {
                    lappend words @pktable_name $value
                }
                -foreign {
                    lappend words @fktable_name $value
                }
                default {
                    ::tdbc::kestrin::Error HY000 "bad option \"$option\",\
                            must be -primary or -foreign" badOption
                }
            }
        }
        set result {}
        foreach row [my CatalogRows sp_fkeys {*}$words] {
            set info {}
            foreach {key from} {
                primaryCatalog PKTABLE_QUALIFIER primarySchema PKTABLE_OWNER
                primaryTable PKTABLE_NAME primaryColumn PKCOLUMN_NAME
                foreignCatalog FKTABLE_QUALIFIER foreignSchema FKTABLE_OWNER
                foreignTable FKTABLE_NAME foreignColumn FKCOLUMN_NAME
                ordinalPosition KEY_SEQ foreignConstraintName FK_NAME
                primaryConstraintName PK_NAME
            } {
                if {[dict exists $row $from]} {
                    dict set info $key [dict get $row $from]
                }
            }
            lappend result $info
        }
        return $result
    }
}

# ::tdbc::kestrin::Option --
#
#	The full name of an option given by a unique prefix.
proc ::tdbc::kestrin::Option {option names} {
    set matches {}
    foreach name $names {
        if {$option eq $name} {
            return $name
        }
        if {[string length $option] > 1
                && [string equal -length [string length $option] \
                $option $name]} {
            lappend matches $name
        }
    }
    if {[llength $matches] == 1} {
        return [lindex $matches 0]
    }
    Error HY000 "bad option \"$option\": must be [join [lrange $names 0 end-1] {, }]\
            or [lindex $names end]" [list badOption $option]
}

# ::tdbc::kestrin::TdbcType --
#
#	The TDBC type name of a server type name.
proc ::tdbc::kestrin::TdbcType {name} {
    set name [string tolower [lindex $name 0]]
    set map {
        int integer intn integer bigint bigint smallint smallint
        tinyint tinyint bit bit decimal decimal decimaln decimal
        numeric numeric numericn numeric float double floatn double
        real real money decimal smallmoney decimal moneyn decimal
        char char varchar varchar text longvarchar nchar wchar
        nvarchar wvarchar ntext wlongvarchar unichar wchar
        univarchar wvarchar unitext wlongvarchar binary binary
        varbinary varbinary image longvarbinary datetime timestamp
        smalldatetime timestamp datetimn timestamp date date time time
    }
    if {[dict exists $map $name]} {
        return [dict get $map $name]
    }
    return $name
}

#------------------------------------------------------------------------
#
# tdbc::kestrin::statement --
#
#	A prepared statement: its SQL split at the :name parameters.
#
#------------------------------------------------------------------------

::oo::class create ::tdbc::kestrin::statement {
    superclass ::tdbc::statement

    # Conn: the connection. Pieces: the SQL as alternating text and
    # parameter names (text first). Params: the params dict. Call: for a
    # preparecall, {status proc}, else "". Counted: 1 when the batch gets
    # the hidden count.
    variable Conn Pieces Params Call Counted

    constructor {connection sql {counted 1} {call {}}} {
        next
        set Conn $connection
        set Params {}
        set Pieces {}
        set Call $call
        set Counted [expr {$counted && ![::tdbc::kestrin::DefinesObject $sql]}]
        set text ""
        foreach token [::tdbc::tokenize $sql] {
            if {[regexp {^:[A-Za-z_][A-Za-z_0-9]*$} $token]} {
                set name [string range $token 1 end]
                lappend Pieces $text $name
                set text ""
                if {![dict exists $Params $name]} {
                    dict set Params $name [list direction in type varchar \
                            precision 0 scale 0 nullable 1]
                }
            } else {
                append text $token
            }
        }
        lappend Pieces $text
        # A parameter followed by "output" is passed in and out.
        for {set i 1} {$i < [llength $Pieces]} {incr i 2} {
            if {[regexp -nocase {^\s*out(put)?\M} [lindex $Pieces $i+1]]} {
                dict set Params [lindex $Pieces $i] direction inout
            }
        }
        if {$Call ne "" && [lindex $Call 0] ne ""} {
            dict set Params [lindex $Call 0] [list direction out \
                    type integer precision 10 scale 0 nullable 1]
        }
    }

    forward resultSetCreate ::tdbc::kestrin::resultset create

    method params {} {
        return $Params
    }

    # paramtype name ?direction? type ?precision? ?scale?
    method paramtype {name args} {
        if {![dict exists $Params $name]} {
            ::tdbc::kestrin::Error HY000 "unknown parameter \"$name\":\
                    must be one of \"[dict keys $Params]\"" \
                    [list unknownParam $name]
        }
        set direction [dict get $Params $name direction]
        if {[lindex $args 0] in {in out inout}} {
            set direction [lindex $args 0]
            set args [lrange $args 1 end]
        }
        if {[llength $args] < 1 || [llength $args] > 3} {
            ::tdbc::kestrin::Error HY000 "wrong # args: should be\
                    \"[lrange [info level 0] 0 1] name ?direction? type\
                    ?precision ?scale??\"" wrongNumArgs
        }
        lassign $args type precision scale
        if {![dict exists $::tdbc::kestrin::TYPES $type]} {
            ::tdbc::kestrin::Error HY000 "bad SQL data type \"$type\":\
                    must be one of [join [dict keys $::tdbc::kestrin::TYPES] {, }]"\
                    [list badType $type]
        }
        foreach {var default} {precision 0 scale 0} {
            if {[set $var] eq ""} {
                set $var $default
            } elseif {![string is integer -strict [set $var]]
                    || [set $var] < 0} {
                ::tdbc::kestrin::Error HY000 "expected a non-negative\
                        integer but got \"[set $var]\"" [list bad$var]
            }
        }
        dict set Params $name [list direction $direction type $type \
                precision $precision scale $scale nullable 1]
        return
    }

    method connection {} {
        return $Conn
    }
    method call {} {
        return $Call
    }
    method counted {} {
        return $Counted
    }

    # Build: the batch for the given parameter values (a dict of the
    # values present; absent ones are NULL). Returns {sql outputs}, outputs
    # the list of {name variable} of the out and inout parameters.
    method Build {values} {
        set family [$Conn family]
        set head ""
        set outputs {}
        set literal {}
        set n 0
        dict for {name info} $Params {
            set direction [dict get $info direction]
            if {$Call ne "" && $name eq [lindex $Call 0]} {
                continue
            }
            if {$direction eq "in"} {
                if {[dict exists $values $name]} {
                    dict set literal $name [::tdbc::kestrin::Literal $name \
                            [dict get $values $name] [dict get $info type] \
                            $family]
                } else {
                    dict set literal $name null
                }
                continue
            }
            set var @kestrin_p[incr n]
            append head "declare $var [::tdbc::kestrin::Declaration $info]\n"
            if {$direction eq "inout" && [dict exists $values $name]} {
                append head "select $var = [::tdbc::kestrin::Literal $name \
                        [dict get $values $name] [dict get $info type] \
                        $family]\n"
            }
            dict set literal $name $var
            lappend outputs $name
        }
        set status [expr {$Call ne "" && [lindex $Call 0] ne ""}]
        if {$status} {
            append head "declare @kestrin_status int\n"
        }
        set sql $head
        set marked [expr {$Call ne ""}]
        foreach {text name} $Pieces {
            append sql $text
            if {$name ne ""} {
                append sql [dict get $literal $name]
                if {$marked && [string match @kestrin_p* \
                        [dict get $literal $name]]} {
                    append sql " output"
                }
            }
        }
        if {$Counted} {
            # One hidden row at the end: the count of the last statement,
            # then the output values and the return status. A procedure's
            # own return values would be lost to DB-Library once another
            # result follows it.
            append sql "\nselect $::tdbc::kestrin::ROWCOUNT_COLUMN =\
                    @@rowcount"
            foreach name $outputs {
                append sql ", [dict get $literal $name]"
            }
            if {$status} {
                append sql ", @kestrin_status"
                lappend outputs [lindex $Call 0]
            }
        }
        return [list $sql $outputs]
    }
}

#------------------------------------------------------------------------
#
# tdbc::kestrin::resultset --
#
#	The results of one execution. While it is the connection's active
#	result set it reads the handle chunk by chunk; when another statement
#	needs the connection it reads the rest into its buffer first.
#
#------------------------------------------------------------------------

::oo::class create ::tdbc::kestrin::resultset {
    superclass ::tdbc::resultset

    # Stmt, Conn, H: statement, connection and handle.
    # Cols, Names: the current set's column names (as the server gave them,
    # and made unique for dicts). Binary: indexes of its binary columns.
    # Kind: REG_ROW or the compute id of its rows. Rows, Pos: its rows read
    # so far and the next to hand out. SetDone: 1 when Rows holds the rest
    # of the current set. Queue: the sets after the current one read
    # already, as {cols names binary kind rows}. Live: 1 while the handle
    # holds results of this set. Prev: what the last answer was
    # (start-rows, start-empty, row, end, done). Held: a row that begins
    # the next set, {cols names binary kind row}, or "". End: 1 after
    # nextresults said 0. RowCount: the hidden count. OutNames, Outputs:
    # the output parameters and their values. Ended: how foreach's loop
    # ended (1 at the end of the set, 0 when its script broke out).
    variable Stmt Conn H Cols Names Binary Kind Rows Pos SetDone Queue Live \
            Prev Held End RowCount Outputs OutNames Ended

    constructor {statement args} {
        next
        set Stmt $statement
        set Conn [$statement connection]
        set Rows {}
        set Pos 0
        set Cols {}
        set Names {}
        set Binary {}
        set Kind REG_ROW
        set SetDone 1
        set Queue {}
        set Live 0
        set Prev done
        set Held ""
        set End 0
        set RowCount -1
        set Outputs {}
        if {[llength $args] > 1} {
            ::tdbc::kestrin::Error HY000 "wrong # args: should be\
                    [lrange [info level 0] 0 1] statement ?dictionary?"\
                    wrongNumArgs
        }
        set params [$statement params]
        set values {}
        if {[llength $args] == 1} {
            set given [lindex $args 0]
            dict for {name info} $params {
                if {[dict exists $given $name]} {
                    dict set values $name [dict get $given $name]
                }
            }
        } else {
            dict for {name info} $params {
                if {[uplevel 1 [list info exists $name]]} {
                    upvar 1 $name value
                    if {[array exists value]} {
                        ::tdbc::kestrin::Error HY000 "variable \"$name\" is\
                                an array" [list arrayParam $name]
                    }
                    dict set values $name $value
                }
            }
        }
        lassign [::tdbc::kestrin::Tell $statement Build $values] sql OutNames
        set H [$Conn handle]
        set answer [::tdbc::kestrin::Tell $Conn Send $sql [self]]
        set Live 1
        set Prev [expr {$answer eq "REG_ROW" ? "start-rows" : "start-empty"}]
        ::tdbc::kestrin::Guard {
            my StartSet
        }
        set call [$statement call]
        if {[llength $OutNames] || $call ne ""} {
            # Output values arrive after the rows: read everything now.
            my Detach
            if {[llength $args] == 0} {
                foreach name $OutNames {
                    upvar 1 $name var
                    if {[dict exists $Outputs $name]} {
                        set var [dict get $Outputs $name]
                    } else {
                        set var ""
                    }
                }
            }
        }
    }

    destructor {
        if {[info exists Live] && $Live} {
            catch {kescancel $H}
            catch {::tdbc::kestrin::Tell $Conn Release [self]}
        }
    }

    # Next: one kesnext, traced when it may cross into the next set; a
    # failure becomes the TDBC error of what the server or DB-Library said.
    method Next {traced} {
        set mark [llength [$Conn messages]]
        if {$traced} {
            set failed [catch {::tdbc::kestrin::Traced $Conn kesnext $H} row]
        } else {
            set failed [catch {kesnext $H} row]
        }
        if {$failed} {
            my Abandon
            ::tdbc::kestrin::Tell $Conn Fail $row $mark
        }
        upvar #0 kesmsg m
        if {!$traced && $m(msgno) ne ""} {
            ::tdbc::kestrin::Tell $Conn AddUntracedMessages
        }
        return $row
    }

    # Abandon: the handle holds nothing more for this result set.
    method Abandon {} {
        set Prev done
        set Live 0
        set SetDone 1
        set Held ""
        ::tdbc::kestrin::Tell $Conn Release [self]
    }

    # Sets the current set from the answer kessql gave (Prev), moving on to
    # the first set with columns. Leaves an empty set without columns when
    # the batch has none. Runs under Guard.
    method StartSet {} {
        set Rows {}
        set Pos 0
        set SetDone 1
        set Cols {}
        set Names {}
        set Binary {}
        set Kind REG_ROW
        upvar #0 kesmsg m
        if {$Prev eq "start-rows"} {
            if {[my Describe REG_ROW]} {
                set SetDone 0
                return 1
            }
        } elseif {$m(retstatus) ne ""} {
            my AfterEmpty
        } elseif {[my Describe REG_ROW] && [llength $Cols]} {
            return 1
        }
        return [my NextSet]
    }

    # The columns of the set the handle is at, for rows of the given kind,
    # with the set's first row when it has been read. Returns 0, having
    # read the count, when the set is the hidden count.
    method Describe {kind args} {
        upvar #0 kesmsg m
        set cols [kescols $H]
        set types $m(coltypes)
        if {$kind eq "REG_ROW"
                && [lindex $cols 0] eq $::tdbc::kestrin::ROWCOUNT_COLUMN} {
            if {[llength $args]} {
                set row [lindex $args 0]
            } else {
                set row [my Next 0]
            }
            if {[llength $row]} {
                set RowCount [lindex $row 0]
                foreach name $OutNames value [lrange $row 1 end] {
                    if {$value ne $::tdbc::kestrin::NULL} {
                        dict set Outputs $name $value
                    }
                }
                set Prev row
            } else {
                my AfterEmpty
            }
            return 0
        }
        set Kind $kind
        set Cols {}
        set Names {}
        set Binary {}
        set i 0
        foreach col $cols type [split $types " "] {
            if {$col eq " "} {
                set col ""
            }
            lappend Cols $col
            set name $col
            set k 1
            while {$name in $Names} {
                set name "$col#[incr k]"
            }
            lappend Names $name
            if {$type in {binary varbinary image}} {
                lappend Binary $i
            }
            incr i
        }
        return 1
    }

    # After kesnext answered without a row: notes the end of a set, the
    # end of the batch or a failure. Returns 1 when the answer ended a
    # procedure (its return status and output values are kept).
    method AfterEmpty {} {
        upvar #0 kesmsg m
        switch -exact -- $m(nextrow) {
            NO_MORE_ROWS {
                set Prev end
            }
            NO_MORE_RESULTS {
                my Abandon
            }
            default {
                my Abandon
                ::tdbc::kestrin::Tell $Conn Fail "$H: results failed"
            }
        }
        if {$m(retstatus) ne ""} {
            return 1
        }
        return 0
    }

    # Moves the handle to the next set with columns. Runs under Guard.
    method NextSet {} {
        upvar #0 kesmsg m
        if {$Held ne ""} {
            lassign $Held Cols Names Binary Kind row
            set Held ""
            set Rows [list $row]
            set Pos 0
            set SetDone 0
            set Prev row
            return 1
        }
        while {$Prev ne "done"} {
            if {$Prev eq "row"} {
                # The rest of a set nobody reads any more.
                if {![llength [my Next 0]]} {
                    my AfterEmpty
                }
                continue
            }
            set row [my Next 1]
            if {[llength $row]} {
                set Prev row
                if {[my Describe $m(nextrow) $row]} {
                    set Rows [list $row]
                    set Pos 0
                    set SetDone 0
                    return 1
                }
                continue
            }
            if {[my AfterEmpty]} {
                continue
            }
            if {$Prev eq "end" && [my Describe REG_ROW] && [llength $Cols]} {
                set Rows {}
                set Pos 0
                set SetDone 1
                return 1
            }
        }
        set Cols {}
        set Names {}
        set Rows {}
        set Pos 0
        set SetDone 1
        return 0
    }

    # Reads up to max more rows of the current set into Rows.
    # Runs under Guard.
    method ReadRows {max} {
        upvar #0 kesmsg m
        set n 0
        while {$n < $max} {
            if {[catch {kesnext $H} row]} {
                my Abandon
                ::tdbc::kestrin::Tell $Conn Fail $row [llength [$Conn messages]]
            }
            if {$m(msgno) ne ""} {
                ::tdbc::kestrin::Tell $Conn AddUntracedMessages
            }
            if {![llength $row]} {
                set SetDone 1
                my AfterEmpty
                return
            }
            if {$m(nextrow) ne $Kind} {
                # A row of the other kind begins a set of its own.
                set saved [list $Cols $Names $Binary $Kind]
                my Describe $m(nextrow) $row
                set Held [list $Cols $Names $Binary $Kind $row]
                lassign $saved Cols Names Binary Kind
                set SetDone 1
                return
            }
            lappend Rows $row
            incr n
        }
    }

    # Refill: makes Rows hold a row at Pos; 0 at the end of the set.
    method Refill {} {
        if {$SetDone} {
            return 0
        }
        set Rows [lrange $Rows $Pos end]
        set Pos 0
        ::tdbc::kestrin::Guard {
            my ReadRows $::tdbc::kestrin::CHUNK
        }
        return [expr {$Pos < [llength $Rows]}]
    }

    # Detach: reads everything the handle still holds for this result set,
    # so that another statement can use the connection.
    method Detach {} {
        if {!$Live} {
            return
        }
        set limit $::tdbc::kestrin::BUFFER_LIMIT
        ::tdbc::kestrin::Guard {
            while {!$SetDone} {
                if {[llength $Rows] - $Pos > $limit} {
                    ::tdbc::kestrin::Error HY000 "connection is busy with\
                            results of another statement" busy
                }
                my ReadRows $::tdbc::kestrin::CHUNK
            }
            set saved [list $Cols $Names $Binary $Kind $Rows $Pos $SetDone]
            set count [expr {[llength $Rows] - $Pos}]
            set queue {}
            while {$Live && [my NextSet]} {
                while {!$SetDone} {
                    if {$count + [llength $Rows] > $limit} {
                        ::tdbc::kestrin::Error HY000 "connection is busy\
                                with results of another statement" busy
                    }
                    my ReadRows $::tdbc::kestrin::CHUNK
                }
                incr count [llength $Rows]
                lappend queue [list $Cols $Names $Binary $Kind $Rows]
            }
            lassign $saved Cols Names Binary Kind Rows Pos SetDone
            lappend Queue {*}$queue
        }
        set Live 0
        ::tdbc::kestrin::Tell $Conn Release [self]
    }

    method CheckEnd {} {
        if {$End} {
            ::tdbc::kestrin::Error HY010 "Function sequence error: result\
                    set is exhausted." functionSequence
        }
    }

    method columns {} {
        my CheckEnd
        return $Names
    }

    method nextresults {} {
        my CheckEnd
        # The rest of the current set is skipped.
        set Rows {}
        set Pos 0
        if {!$SetDone && $Live} {
            ::tdbc::kestrin::Guard {
                while {!$SetDone} {
                    set Rows {}
                    my ReadRows $::tdbc::kestrin::CHUNK
                }
            }
            set Rows {}
        }
        set SetDone 1
        if {[llength $Queue]} {
            set Queue [lassign $Queue set]
            lassign $set Cols Names Binary Kind Rows
            return 1
        }
        if {$Live || $Held ne ""} {
            set found [::tdbc::kestrin::Guard {my NextSet}]
            if {$found} {
                return 1
            }
        }
        set End 1
        return 0
    }

    # Convert: a row as kesnext gave it, as a list (NULL an empty element)
    # or as a dict (NULL a missing key), binary values as byte strings.
    method Convert {values asdicts} {
        foreach i $Binary {
            if {[lindex $values $i] ne $::tdbc::kestrin::NULL} {
                lset values $i [binary decode hex [lindex $values $i]]
            }
        }
        if {$asdicts} {
            set row {}
            if {[string match *\u0000* $values]} {
                foreach name $Names v $values {
                    if {$v ne $::tdbc::kestrin::NULL} {
                        lappend row $name $v
                    }
                }
            } else {
                foreach name $Names v $values {
                    lappend row $name $v
                }
            }
            return $row
        }
        if {[string match *\u0000* $values]} {
            set values [lmap v $values {
                if {$v eq $::tdbc::kestrin::NULL} {string cat} else {set v}
            }]
        }
        return $values
    }

    method nextlist {var} {
        if {$End} {
            my CheckEnd
        }
        if {$Pos >= [llength $Rows] && ![my Refill]} {
            return 0
        }
        upvar 1 $var row
        set row [my Convert [lindex $Rows $Pos] 0]
        incr Pos
        return 1
    }

    method nextdict {var} {
        if {$End} {
            my CheckEnd
        }
        if {$Pos >= [llength $Rows] && ![my Refill]} {
            return 0
        }
        upvar 1 $var row
        set row [my Convert [lindex $Rows $Pos] 1]
        incr Pos
        return 1
    }

    # allrows: as TDBC's, reading the server a chunk at a time.
    method allrows args {
        set args [::tdbc::ParseConvenienceArgs $args[set args {}] opts]
        if {[llength $args] != 0} {
            ::tdbc::kestrin::Error HY000 "wrong # args: should be\
                    [lrange [info level 0] 0 1] ?-option value?... ?--?"\
                    wrongNumArgs
        }
        if {[dict exists $opts -columnsvariable]} {
            upvar 1 [dict get $opts -columnsvariable] columns
        }
        set asdicts [expr {[dict get $opts -as] eq "dicts"}]
        set results {}
        while 1 {
            set columns [my columns]
            while 1 {
                if {!$asdicts && ![llength $Binary]
                        && ![string match *\u0000* $Rows]} {
                    lappend results {*}[lrange $Rows $Pos end]
                } else {
                    foreach values [lrange $Rows $Pos end] {
                        lappend results [my Convert $values $asdicts]
                    }
                }
                set Pos [llength $Rows]
                if {![my Refill]} {
                    break
                }
            }
            if {![my nextresults]} {
                break
            }
        }
        return $results
    }

    # foreach: as TDBC's. Rows still on the server are read by a loop that
    # runs in the caller's frame with the script inside it, so a row costs
    # little more than a kesnext; the driver's kesmsg options are in force
    # for the whole call, the script included.
    method foreach args {
        set args [::tdbc::ParseConvenienceArgs $args[set args {}] opts]
        if {[llength $args] != 2} {
            ::tdbc::kestrin::Error HY000 "wrong # args: should be\
                    [lrange [info level 0] 0 1] ?-option value?... ?--?\
                    varName script" wrongNumArgs
        }
        lassign $args varname script
        if {[dict exists $opts -columnsvariable]} {
            upvar 1 [dict get $opts -columnsvariable] columns
        }
        set asdicts [expr {[dict get $opts -as] eq "dicts"}]
        upvar 1 $varname row
        set saved [::tdbc::kestrin::SetOptions]
        try {
            while 1 {
                set columns [my columns]
                # Rows read already.
                while {$Pos < [llength $Rows]} {
                    set row [my Convert [lindex $Rows $Pos] $asdicts]
                    incr Pos
                    set status [catch {uplevel 1 $script} result options]
                    if {$status != 0 && $status != 4} {
                        return {*}[::tdbc::kestrin::LoopExit $status $result \
                                $options]
                    }
                }
                if {$Live && !$SetDone
                        && ![regexp {^[A-Za-z_][A-Za-z0-9_]*$} $varname]} {
                    # A variable name the loop cannot spell plainly takes
                    # the row-by-row road.
                    set next [expr {$asdicts ? "nextdict" : "nextlist"}]
                    while {[my $next row]} {
                        set status [catch {uplevel 1 $script} result options]
                        if {$status != 0 && $status != 4} {
                            return {*}[::tdbc::kestrin::LoopExit $status $result \
                                    $options]
                        }
                    }
                }
                if {$Live && !$SetDone} {
                    set Rows {}
                    set Pos 0
                    set Prev row
                    set Ended 0
                    # The loop reads kesmsg and this result set's state
                    # through two links in the caller's frame, far cheaper
                    # there than qualified names; afterwards they point at
                    # a variable that is never set (a link cannot be unset).
                    uplevel 1 [list upvar #0 kesmsg tdbc_kestrin_msg \
                            [info object namespace [self]]::Live \
                            tdbc_kestrin_live]
                    # A list row shows a NULL as an empty element, so the
                    # loop for lists reads NULL as the empty text and
                    # need not look for the sentinel.
                    if {!$asdicts} {
                        set ::kesmsg(nullvalue) ""
                    }
                    set status [catch {
                        uplevel 1 [my LoopScript $varname $script $asdicts]
                    } result options]
                    set ::kesmsg(nullvalue) $::tdbc::kestrin::NULL
                    uplevel 1 {
                        upvar #0 ::tdbc::kestrin::unlinked tdbc_kestrin_msg \
                                ::tdbc::kestrin::unlinked tdbc_kestrin_live
                    }
                    switch -exact -- $status {
                        0 {}
                        2 {
                            dict incr options -level
                            return -options $options $result
                        }
                        default {
                            return -options $options $result
                        }
                    }
                    if {!$Ended} {
                        # The script said break.
                        return
                    }
                    continue
                }
                if {![my nextresults]} {
                    break
                }
            }
        } finally {
            ::tdbc::kestrin::RestoreOptions $saved
        }
        return
    }

    # LoopScript: the loop over the rest of the current set, for the
    # caller's frame. It ends with Ended 1 at the end of the set, at a row
    # of another set and when another statement took the connection (the
    # rest is then buffered); with Ended 0 when the script broke out.
    method LoopScript {varname script asdicts} {
        set me [list ::tdbc::kestrin::Tell [self]]
        set var [list $varname]
        set slow [list {$tdbc_kestrin_msg(nextrow) ne} "{$Kind}" \
                {|| $tdbc_kestrin_msg(msgno) ne ""}]
        if {$asdicts} {
            lappend slow "|| \[lsearch -exact \$$var\
                    [list $::tdbc::kestrin::NULL]\] >= 0"
        }
        if {[llength $Binary]} {
            set slow 1
        }
        set zip ""
        if {$asdicts} {
            set pairs {}
            set i 0
            foreach name $Names {
                lappend pairs [list $name] "\[lindex \$$var $i\]"
                incr i
            }
            set zip "set $var \[list [join $pairs]\]"
        }
        return "while {(\$tdbc_kestrin_live || \[$me Stop\]) &&\
                (\[catch {kesnext [list $H]} $var\] ? \[$me LoopFail \$$var\]\
                : (\[llength \$$var\] || \[$me LoopEnd\]))} {
            if {[join $slow]} {
                if {!\[$me Fix $var $asdicts\]} break
            } else {
                $zip
            }
            $script
        }"
    }

    # The helpers of LoopScript, called from the caller's frame.
    method Stop {} {
        set Ended 1
        return 0
    }
    method LoopEnd {} {
        set Ended 1
        upvar #0 kesmsg m
        if {$m(msgno) ne ""} {
            ::tdbc::kestrin::Tell $Conn AddUntracedMessages
        }
        set SetDone 1
        my AfterEmpty
        return 0
    }
    method LoopFail {text} {
        set Ended 1
        my Abandon
        ::tdbc::kestrin::Tell $Conn Fail $text [llength [$Conn messages]]
    }
    method Fix {varname asdicts} {
        upvar 1 $varname row
        upvar #0 kesmsg m
        if {$m(msgno) ne ""} {
            ::tdbc::kestrin::Tell $Conn AddUntracedMessages
        }
        if {$m(nextrow) ne $Kind} {
            # A row of the other kind begins a set of its own.
            set saved [list $Cols $Names $Binary $Kind]
            my Describe $m(nextrow) $row
            set Held [list $Cols $Names $Binary $Kind $row]
            lassign $saved Cols Names Binary Kind
            set SetDone 1
            set Ended 1
            return 0
        }
        set row [my Convert $row $asdicts]
        return 1
    }

    # rowcount: the count the server gave for the batch's last statement;
    # known once every result has been read, so it reads them.
    method rowcount {} {
        my CheckEnd
        my Detach
        return $RowCount
    }

    method outputparams {} {
        return $Outputs
    }
}

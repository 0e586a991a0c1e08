# clients_mssql.tcl --
#
#	kestrin-standin --family mssql through FreeTDS's own command-line
#	clients, tsql and bsqldb, at TDS 7.4 and 7.1: queries, several
#	result sets, messages, an error, a refused login, a procedure and
#	the refused compute clause.
#	tsql connects by host and port; bsqldb finds the server by name in
#	the interfaces file the stand-in writes, which says TDS 7.4 (TDSVER
#	asks for 7.1).
#
#	Usage: tclsh clients_mssql.tcl PATH-TO-KESTRIN-STANDIN

package require tcltest 2.5
namespace import ::tcltest::*

set standin [lindex $argv 0]
set argv {}
unset -nocomplain env(TDSVER) env(LD_PRELOAD)

source [file join [file dirname [info script]] launch.tcl]
launch_standin $standin --family mssql --interfaces [file join $dir interfaces] \
        --name STANDIN

# tsql --
#	Runs tsql at TDS `version` with `input` on standard input; returns
#	its output (both streams) and exit code.
proc tsql {version input {pw ""}} {
    global host port password env
    if {$pw eq ""} {
        set pw $password
    }
    set env(TDSVER) $version
    set code [catch {exec tsql -H $host -p $port -U sa -P $pw -o q \
            << $input 2>@1} out]
    unset env(TDSVER)
    list $code $out
}

# bsqldb --
#	Runs bsqldb at TDS `version` over a script file, finding STANDIN in
#	the interfaces file.
proc bsqldb {version script args} {
    global dir password env
    set in [makeFile $script bsqldb-[incr ::nfile].sql $dir]
    set env(SYBASE) $dir
    set env(FREETDSCONF) [file join $dir no-such.conf]
    set env(TDSVER) $version
    set code [catch {exec bsqldb -S STANDIN -U sa -P $password -i $in \
            {*}$args 2>@1} out]
    unset env(SYBASE) env(FREETDSCONF) env(TDSVER)
    list $code $out
}

# Every test runs at both versions: 7.4, what the interfaces file says,
# and 7.1, the oldest a current client asks for.
foreach version {7.4 7.1} {
    set v [string map {. {}} $version]

    test clients-mssql-$v.1 "tsql $version: a select, messages and an error" -body {
        lassign [tsql $version "select 1 + 1, 'x'\ngo\nprint 'hello'\nselect\
                * from nothere\ngo\nselect 'after'\ngo\n"] code out
        list $code [regexp {(^|\n)2\tx(\n|$)} $out] [regexp {hello} $out] \
                [regexp {Msg 208 \(severity 16, state 1\) from STANDIN} $out] \
                [regexp {after} $out]
    } -result {0 1 1 1 1}

    test clients-mssql-$v.2 "tsql $version: a wrong password is refused with 18456" -body {
        lassign [tsql $version "select 1\ngo\n" wrong$password] code out
        list $code [regexp {Msg 18456 \(severity 14, state 1\)[^\n]*\n\s*"Login\
                failed for user 'sa'\."} $out]
    } -result {1 1}

    test clients-mssql-$v.3 "bsqldb $version: types, NULLs and characters" -body {
        bsqldb $version "
            create table #b (i int, v varchar(10) null, m money null,
                d datetime null, n numeric(8,3) null, c char(4) null,
                t tinyint, s smallmoney null, f float null)
            insert #b values (1, 'caf\u00e9', 1.25, '2024-01-02 03:04:05',
                -1.5, 'ab', 9, 2.5, 0.125)
            insert #b values (2, null, null, null, null, null, 0, null, null)
            select * from #b order by i
            go
        " -q -t {;}
    } -result "0 {1;caf\u00e9;1.2500;Jan  2 2024  3:04:05:000AM;-1.500;ab;9;2.5000;0.125
2;NULL;NULL;NULL;NULL;NULL;0;NULL;NULL}"

    test clients-mssql-$v.4 "bsqldb $version: several result sets in order" -body {
        lassign [bsqldb $version {
            create table #r (a int)
            insert #r values (1) insert #r values (2)
            select a from #r order by a select 'b', 'c'
            go
            select count(*) from #r
            go
        } -q -t ,] code out
        list $code [regexp {(^|\n)1\n2\nb,c\n2$} $out]
    } -result {0 1}

    test clients-mssql-$v.5 "bsqldb $version: a failing statement stops the script" -body {
        lassign [bsqldb $version "select * from nothere\ngo\nselect 1\ngo\n"] \
                code out
        list $code [regexp {Msg 208, Level 16} $out] \
                [regexp {(^|\n)1(\n|$)} $out]
    } -result {1 1 0}

    test clients-mssql-$v.6 "bsqldb $version: a procedure's rows and return status" -body {
        lassign [bsqldb $version "
            create procedure cl_p$v @a int, @b varchar(30) output as
            select @a * 2
            select @b = 'out' + convert(varchar, @a)
            print 'in the procedure'
            return 42
            go
            declare @x varchar(30)
            exec cl_p$v 5, @x output
            select @x
            go
        " -t ,] code out
        list $code [regexp {(^|\n)10(\n|$)} $out] \
                [regexp {Procedure returned 42} $out] \
                [regexp {(^|\n)out5(\n|$)} $out] \
                [regexp {in the procedure} $out]
    } -result {0 1 1 1 1}

    test clients-mssql-$v.7 "bsqldb $version: a compute clause is a syntax error, and its batch does not run" -body {
        lassign [bsqldb $version {
            create table #c (g varchar(5), v int)
            go
            select 'ran'
            select g, v from #c order by g compute sum(v) by g
            go
        } -q -t ,] code out
        list $code [regexp {Msg 156, Level 15, State 1\n[^\n]*Line 2\n\s*Incorrect\
                syntax near the keyword 'compute'\.} $out] [regexp {ran} $out]
    } -result {1 1 0}

    test clients-mssql-$v.8 "tsql $version: text values and set textsize" -body {
        tsql $version "create table #z (t text null)\ninsert #z values ('hello\
                world')\ngo\nselect t from #z\nset textsize 5\nselect t from\
                #z\ngo\n"
    } -match regexp -result {^0 \{[^\n]*\nhello world\s*\nt\s*\nhello\s*\}$}
}

test clients-mssql-9.1 {tsql at TDS 5.0: refused by the SQL Server family} -body {
    lassign [tsql 5.0 "select 1\ngo\n"] code out
    list $code [regexp {Msg 4002 [^\n]*\n\s*"Login failed\. This server speaks\
            TDS 7\.0 to 7\.4 only\."} $out]
} -result {1 1}

test clients-mssql-9.2 {tsql with encryption required: refused at once} -setup {
    set conf [makeFile "\[ENC\]\n\thost = $host\n\tport = $port\n\ttds\
            version = 7.4\n\tencryption = require\n" freetds.conf $dir]
} -body {
    set env(FREETDSCONF) $conf
    set code [catch {exec tsql -S ENC -U sa -P $password << "select 1\ngo\n" \
            2>@1} out]
    unset env(FREETDSCONF)
    list $code [regexp {Adaptive Server connection failed} $out]
} -cleanup {
    removeFile freetds.conf $dir
} -result {1 1}

test clients-mssql-9.3 {the interfaces file says TDS 7.4} -body {
    set f [open [file join $dir interfaces]]
    set text [read $f]
    close $f
    regexp -all {tcp 7\.4 } $text
} -result 2

test clients-mssql-9.4 {--family takes sybase or mssql only} -body {
    list [catch {exec $standin --family oracle} out] $out
} -match glob -result {1 {kestrin-standin: bad family "oracle"
usage: kestrin-standin *}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]

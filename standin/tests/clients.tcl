# clients.tcl --
#
#	kestrin-standin through FreeTDS's own command-line clients, tsql and
#	bsqldb, driven as a user would drive them. tsql connects by host and
#	port with the automatic protocol choice (so it goes through the
#	pre-login fallback); bsqldb finds the server by name in the interfaces
#	file the stand-in writes.
#
#	Usage: tclsh clients.tcl PATH-TO-KESTRIN-STANDIN

package require tcltest 2.5
namespace import ::tcltest::*

set standin [lindex $argv 0]
set argv {}
unset -nocomplain env(TDSVER) env(LD_PRELOAD)

set dir [makeDirectory standin-clients-[pid]]
set password pw[pid]x[clock clicks]
set f [open [file join $dir password] w]
puts $f $password
close $f

set chan [open |[list $standin --password-file [file join $dir password] \
        --interfaces [file join $dir interfaces] --name STANDIN 2>@ stderr] r]
if {[gets $chan line] < 0
        || ![regexp {^listening on ([0-9.]+):([0-9]+)$} $line -> host port]} {
    puts stderr "kestrin-standin did not start: $line"
    exit 1
}

# tsql --
#	Runs tsql with `input` on standard input; returns its output (both
#	streams) and exit code.
proc tsql {input {pw ""}} {
    global host port password
    if {$pw eq ""} {
        set pw $password
    }
    set code [catch {exec tsql -H $host -p $port -U sa -P $pw -o q \
            << $input 2>@1} out]
    list $code $out
}

# bsqldb --
#	Runs bsqldb over a script file, finding STANDIN in the interfaces file.
proc bsqldb {script args} {
    global dir password env
    set in [makeFile $script bsqldb-[incr ::nfile].sql $dir]
    set env(SYBASE) $dir
    set env(FREETDSCONF) [file join $dir no-such.conf]
    set code [catch {exec bsqldb -S STANDIN -U sa -P $password -i $in \
            {*}$args 2>@1} out]
    unset env(SYBASE) env(FREETDSCONF)
    list $code $out
}

test clients-1.1 {tsql: a select through the pre-login fallback} -body {
    tsql "select 1 + 1, 'x'\ngo\n"
} -match regexp -result {^0 \{\s*2\tx\s*\}$}

test clients-1.2 {tsql: several batches, a message and an error} -body {
    lassign [tsql "create table #t (a int)\ninsert #t values (7)\ngo\nprint\
            'hello'\nselect a from #t\nselect * from nothere\ngo\n"] code out
    list $code [regexp {hello} $out] [regexp {(^|\n)7(\n|$)} $out] \
            [regexp {Msg 208 \(severity 16} $out]
} -result {0 1 1 1}

test clients-1.3 {tsql: a wrong password is refused with 4002} -body {
    lassign [tsql "select 1\ngo\n" wrong$password] code out
    list $code [regexp {Msg 4002 .*Login failed\.} $out]
} -result {1 1}

test clients-2.1 {bsqldb: types, NULLs and row counts} -body {
    bsqldb {
        create table #b (i int, v varchar(10) null, m money null,
            d datetime null, n numeric(8,3) null, c char(4) null, t tinyint)
        insert #b values (1, 'one', 1.25, '2024-01-02 03:04:05', -1.5, 'ab', 9)
        insert #b values (2, null, null, null, null, null, 0)
        select * from #b order by i
        go
    } -q -t {;}
} -result {0 {1;one;1.2500;Jan  2 2024  3:04:05:000AM;-1.500;ab;9
2;NULL;NULL;NULL;NULL;NULL;0}}

test clients-2.2 {bsqldb: several result sets in one batch} -body {
    bsqldb {
        select 'a' select 'b', 'c'
        go
        select 3
        go
    } -q -t ,
} -result {0 {a
b,c
3}}

test clients-2.3 {bsqldb: a failing statement stops the script} -body {
    lassign [bsqldb "select * from nothere\ngo\nselect 1\ngo\n"] code out
    list $code [regexp {Msg 208, Level 16} $out] [regexp {(^|\n)1(\n|$)} $out]
} -result {1 1 0}

test clients-3.1 {bsqldb: a procedure's return status and output parameter} -body {
    bsqldb {
        create procedure cl_p @a int, @b varchar(30) output as
        select @a * 2
        select @b = 'out' + convert(varchar, @a)
        return 42
        go
        declare @x varchar(30)
        exec cl_p 5, @x output
        go
    }
} -match regexp -result {^0 .*Procedure returned 42.*ret name 1 is @b\s+ret data 1 is out5}

test clients-3.3 {bsqldb: a declare before an exec keeps the return status} -body {
    lassign [bsqldb {
        create procedure cl_r @o int output as
        select @o = 5
        return 7
        go
        declare @x int
        exec cl_r @x output
        go
    }] code out
    list $code [regexp {Procedure returned 7} $out] \
        [regexp {ret name 1 is @o\s+ret data 1 is 5} $out]
} -result {0 1 1}

test clients-3.2 {bsqldb: compute rows with and without by} -body {
    bsqldb {
        create table #c (g varchar(5), v int)
        insert #c values ('a', 1) insert #c values ('a', 2)
        insert #c values ('b', 5)
        select g, v from #c order by g compute sum(v) by g compute count(v)
        go
    } -q -t ,
} -match regexp -result {^0 \{.*\na,1\na,2\n3\nb,5\n5\n3\}$}

set failed $::tcltest::numTests(Failed)
cleanupTests
foreach p [pid $chan] {
    catch {exec kill -TERM $p}
}
catch {close $chan}
file delete -force $dir
exit [expr {$failed > 0}]

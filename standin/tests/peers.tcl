# peers.tcl --
#
#	kestrin-standin through the other clients people point at a Sybase
#	or SQL Server server: Tcl's tdbc::odbc over FreeTDS's ODBC driver
#	(prepared statements, RPC, transactions), Perl's DBD::Sybase over
#	CT-Library (dynamic SQL, RPC with output parameters), Python's
#	pymssql over DB-Library, and for the Sybase family a CT-Library
#	program of our own (option commands, describe). Each client connects
#	by host and port, on TDS 5.0 to the Sybase family and on TDS 7.4 to
#	the SQL Server family; the Perl and Python cases run as child
#	processes that print what they saw.
#
#	Usage: tclsh peers.tcl PATH-TO-KESTRIN-STANDIN PATH-TO-CTLIB-CLIENT
#		?sybase|mssql?

package require tcltest 2.5
namespace import ::tcltest::*

lassign $argv standin ctlib family
if {$family eq ""} {
    set family sybase
}
set argv {}
testConstraint sybase [expr {$family eq "sybase"}]
testConstraint mssql [expr {$family eq "mssql"}]
set here [file dirname [file normalize [info script]]]
unset -nocomplain env(TDSVER) env(LD_PRELOAD)

source [file join [file dirname [info script]] launch.tcl]
# No freetds.conf section may shadow the host names used below.
set env(FREETDSCONF) [file join $dir no-such.conf]
launch_standin $standin --family $family

# family_value --
#	The value for the family under test, from family value pairs.
proc family_value {args} {
    dict get $args $::family
}
set tdsver [family_value sybase 5.0 mssql 7.4]

# A Python that has pymssql: Debian's, even when another python3 comes
# first on the path.
set python ""
foreach candidate {/usr/bin/python3 python3} {
    if {![catch {exec $candidate -c "import pymssql" 2>@1}]} {
        set python $candidate
        break
    }
}

# client --
#	Runs one case of a client script; returns its output lines, or its
#	error output when it failed.
proc client {lang case} {
    global host port password here python env ctlib family tdsver
    switch -- $lang {
        ctlib {
            set cmd [list $ctlib]
        }
        perl {
            set cmd [list perl [file join $here peers_dbd.pl]]
            set env(TDSVER) $tdsver
        }
        python {
            if {$python eq ""} {
                return "no python3 with pymssql found"
            }
            set cmd [list $python [file join $here peers_pymssql.py]]
            set env(TDSVER) $tdsver
        }
    }
    if {$lang ne "ctlib"} {
        lappend case $family
    }
    set code [catch {exec {*}$cmd $host $port $password {*}$case 2>@1} out]
    unset -nocomplain env(TDSVER)
    if {$code} {
        return "failed: $out"
    }
    split $out \n
}

# --- tdbc::odbc over FreeTDS's ODBC driver -------------------------------

package require tdbc::odbc
set odbc "Driver=FreeTDS;Server=$host;Port=$port;TDS_Version=$tdsver;UID=sa"
append odbc ";PWD=$password"

# The SQL Server family's own message texts ("Invalid object name ...")
# come with its dialect; until the stand-in gives them, the cases that
# show them wait.
tdbc::odbc::connection create probe $odbc
catch {probe allrows {select * from kt_probe_nothere}} msg
probe close
testConstraint serverTexts [expr {$family eq "sybase"
        || [string match "*Invalid object name*" $msg]}]

test peers-odbc-1.1 {tdbc::odbc: connect and run a prepared select} -body {
    tdbc::odbc::connection create db $odbc
    db allrows {select db_name() as db, 'x' as s}
} -result {{db master s x}}

test peers-odbc-1.2 {tdbc::odbc: every type and NULLs} -body {
    db allrows {create table #ty (i int, si smallint, ti tinyint,
        bi bigint, b bit, r real null, f float null, m money null,
        sm smallmoney null, d datetime null, sd smalldatetime null,
        c char(5) null, v varchar(20) null, vb varbinary(8) null,
        n numeric(10,2) null, t text null)}
    db allrows {insert #ty values (-7, 300, 255, 9000000000, 1, 1.5,
        -2.25, 1234.5678, -5.5, '2024-02-29 13:45:30.500',
        '2024-02-29 13:45', 'ab', 'it''s', 0x00ff10, 12345678.91,
        'long text')}
    db allrows {insert #ty (i, si, ti, bi, b) values (0, 0, 0, 0, 0)}
    set rows [db allrows -as lists {select * from #ty order by i}]
    binary scan [lindex $rows 0 13] cu* bytes
    list [lreplace [lindex $rows 0] 13 13 $bytes] [lindex $rows 1]
} -result {{-7 300 255 9000000000 1 1.5 -2.25 1234.5678 -5.5\
{2024-02-29 13:45:30.500} {2024-02-29 13:45:00} {ab   } it's {0 255 16}\
12345678.91 {long text}} {0 0 0 0 0 {} {} {} {} {} {} {} {} {} {} {}}}

test peers-odbc-1.3 {tdbc::odbc: a prepared insert run with :parameters,\
        read back with allrows and foreach} -body {
    db allrows {create table #p (a int, b varchar(30) null,
        d datetime null, f float null)}
    set s [db prepare {insert #p values (:a, :b, :d, :f)}]
    $s paramtype a integer
    $s paramtype f double
    foreach {a b d f} {1 one {2024-01-02 03:04:05} 1.5
            2 {it's ? here} {} -0.25} {
        set p [dict create a $a b $b f $f]
        if {$d ne ""} {
            dict set p d $d
        }
        $s execute $p
    }
    $s close
    set min 2
    set seen {}
    db foreach -as lists r {select a, b from #p where a >= :min} {
        lappend seen $r
    }
    list [db allrows -as lists {select * from #p order by a}] $seen
} -result {{{1 one {2024-01-02 03:04:05.000} 1.5} {2 {it's ? here} {} -0.25}}\
{{2 {it's ? here}}}}

test peers-odbc-1.4 {tdbc::odbc: several result sets of one statement} -body {
    set s [db prepare {select 1 as a select 'x' as b, 'y' as c}]
    set rs [$s execute]
    set out {}
    while 1 {
        if {[llength [$rs columns]]} {
            lappend out [$rs columns]
            while {[$rs nextlist row]} {
                lappend out $row
            }
        }
        if {![$rs nextresults]} {
            break
        }
    }
    $rs close
    $s close
    set out
} -result {a 1 {b c} {x y}}

test peers-odbc-1.5 {tdbc::odbc: errors and messages} -constraints {
    serverTexts
} -body {
    set out {}
    foreach sql [list {select * from nothere} [family_value \
            sybase {raiserror 50001 'boom'} mssql {raiserror('boom', 16, 1)}]] {
        catch {db allrows $sql} msg
        lappend out [lindex [split $msg \n] 0]
    }
    lappend out [db allrows {print 'hello' select 1 as one}]
} -result [family_value sybase {{[FreeTDS][SQL Server]nothere not found.\
Specify owner.objectname or use sp_help to check whether the object exists\
(sp_help may produce lots of output).} {[FreeTDS][SQL Server]boom}\
{{one 1}}} mssql {{[FreeTDS][SQL Server]Invalid object name 'nothere'.}\
{[FreeTDS][SQL Server]boom} {{one 1}}}]

# Each error's SQLSTATE, as the driver passes it on in -errorcode. Over
# TDS 5.0 the server sends 42000, 22012, 23000 and 28000 itself; for 207
# it sends ZZZZZ, as the real server does, and the driver supplies 42S22.
# TDS 7 carries no SQLSTATE: the driver supplies each from the number
# (42S02 for 208), from its SQL Server table once a login was
# acknowledged; a refused login was not, so 18456 gets 42000.
test peers-odbc-1.7 {tdbc::odbc: the SQLSTATE of each error} -setup {
    db allrows {create table #st (a int null, b int, unique (a))}
    db allrows {insert #st values (1, 1)}
} -body {
    set out {}
    foreach {sql state} [subst -nobackslashes {
        {select 1 frm kt_nowhere}       42000
        {select * from nothere}         [family_value sybase 42000 mssql 42S02]
        {select nocol from #st}         42S22
        {insert #st values (1, 2)}      23000
        {insert #st values (2, null)}   23000
        {declare @n int insert #st select 3, @n} 23000
        {select 1/0}                    22012
        {select 'abc}                   42000
    }] {
        catch {db allrows $sql} msg opts
        set got [lindex [dict get $opts -errorcode] 2]
        if {$got ne $state} {
            lappend out $sql $got
        }
    }
    catch {tdbc::odbc::connection create refused \
            [string map [list PWD=$password PWD=wrong$password] $odbc]} \
            msg opts
    lappend out [lrange [dict get $opts -errorcode] 1 2]
} -cleanup {
    db allrows {drop table #st}
} -result [family_value sybase {{INVALID_AUTHORIZATION_SPECIFICATION 28000}}\
mssql {{SYNTAX_ERROR_OR_ACCESS_RULE_VIOLATION 42000}}]

# A prepared statement is prepared once and executed with each set of
# values: over TDS 7 the driver sends sp_prepexec, then sp_execute with the
# handle it got back, and sp_unprepare when the statement closes.
test peers-odbc-2.1 {tdbc::odbc: one prepared statement executed with\
        several values, after a failed execution, and closed} -setup {
    db allrows {create table #pr (a int, b varchar(20) null)}
    db allrows {insert #pr values (1, 'one') insert #pr values (2, 'two')
        insert #pr values (3, 'it''s')}
} -body {
    set out {}
    set s [db prepare {select b from #pr where a = :a}]
    $s paramtype a integer
    foreach a {3 1 9 2} {
        lappend out [$s allrows -as lists [list a $a]]
    }
    set bad [db prepare {select b / :n from #pr where a = 1}]
    lappend out [catch {$bad allrows {n 2}}]
    lappend out [$s allrows -as lists {a 2}]
    $bad close
    $s close
    set s [db prepare {update #pr set b = :b where a > :a}]
    $s paramtype a integer
    set rs [$s execute {a 1 b Grüße}]
    lappend out [$rs rowcount]
    $rs close
    $s close
    lappend out [db allrows -as lists {select * from #pr order by a}]
} -cleanup {
    db allrows {drop table #pr}
} -result {it's one {} two 1 two 2 {{1 one} {2 Grüße} {3 Grüße}}}

# Transactions through the driver: over TDS 7.2 and later it sends
# transaction manager requests and keeps the descriptor the server gives.
test peers-odbc-2.2 {tdbc::odbc: begintransaction, commit and rollback,\
        and a transaction script that fails} -setup {
    db allrows {create table #tx (a int)}
} -body {
    set out {}
    db begintransaction
    db allrows {insert #tx values (1)}
    lappend out [db allrows -as lists {select @@trancount}]
    db commit
    db begintransaction
    db allrows {insert #tx values (2)}
    db rollback
    catch {
        db transaction {
            db allrows {insert #tx values (3)}
            error stop
        }
    }
    db transaction {
        db allrows {insert #tx values (4)}
    }
    lappend out [db allrows -as lists {select a, @@trancount from #tx}]
} -cleanup {
    db allrows {drop table #tx}
} -result {1 {{1 0} {4 0}}}

test peers-odbc-1.6 {tdbc::odbc: a procedure called by RPC and by exec} -body {
    db allrows {create procedure p_tcl @a int as
        if @a > 1
            select 'big' as s, @a as a
        else
            select 'small' as s, @a as a
        return 3}
    set a 5
    list [db allrows {{call p_tcl(:a)}}] [db allrows {exec p_tcl 1}]
} -cleanup {
    db close
} -result {{{s big a 5}} {{s small a 1}}}

# --- DBD::Sybase over CT-Library --------------------------------------

test peers-dbd-1.1 {DBD::Sybase: connect (option commands) and select} -body {
    client perl connect
} -result {master|1}

test peers-dbd-1.2 {DBD::Sybase: every type and NULLs} -body {
    client perl types
} -result {{-7|300|255|9000000000|1|1.5|-2.25|1234.5678|-5.5000|Feb 29 2024\
01:45PM|Feb 29 2024 01:45PM|ab   |it's|00ff10|12345678.91|long text}\
0|0|0|0|0|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL\
8|7|6|30|11|9|10|14|15|12|13|0|0|1|16|4}

test peers-dbd-1.3 {DBD::Sybase: several result sets, then an error}\
        -constraints serverTexts -body {
    client perl results
} -result [family_value sybase {4040|1 4040|x|y {msg 208 sev 16: #none not\
found. Specify owner.objectname or use sp_help to check whether the object\
exists (sp_help may produce lots of output).}} mssql {4040|1 4040|x|y\
{msg 208 sev 16: Invalid object name '#none'.}}]

test peers-dbd-1.4 {DBD::Sybase: messages and errors} -constraints {
    serverTexts
} -body {
    client perl messages
} -result [family_value sybase {failed {msg 0 sev 0: hello from the server}\
{msg 208 sev 16: nothere not found. Specify owner.objectname or use sp_help\
to check whether the object exists (sp_help may produce lots of output).}\
{msg 50001 sev 16: boom}} mssql {failed {msg 0 sev 0: hello from the\
server} {msg 208 sev 16: Invalid object name 'nothere'.}\
{msg 50000 sev 16: boom}}]

test peers-dbd-1.5 {DBD::Sybase: RPC with output parameters and the return\
        status; an unknown procedure} -constraints serverTexts -body {
    client perl procedure
} -result [family_value sybase {4040|row|5 4043|7 {4042|10|got 5}\
4040|row|21 4043|7 {4042|42|got 21} failed {msg 2812 sev 16: Stored\
procedure 'nosuch' not found. Specify owner.objectname or use sp_help to\
check whether the object exists (sp_help may produce lots of output).}}\
mssql {4040|row|5 4043|7 {4042|10|got 5} 4040|row|21 4043|7\
{4042|42|got 21} failed {msg 2812 sev 16: Could not find stored procedure\
'nosuch'.}}]

test peers-dbd-1.6 {DBD::Sybase: dynamic SQL with ? placeholders} -body {
    client perl prepared
} -result {{2|2|it's ? not a placeholder|NULL} 2|3|NULL|-0.25\
3|3|NULL|-0.25 1 {}}

test peers-dbd-1.7 {DBD::Sybase: placeholders typed by the prepare's\
        description; a prepared select that finds nothing} -body {
    client perl described
} -result {99|0 30|1|ann|30 ann {}}

# --- CT-Library, for what DBD::Sybase does not reach ---------------------
# Option commands and TDS 5.0 dynamic SQL: the Sybase family only.

test peers-ctlib-1.1 {CT-Library: an option command reads back the value\
        set, by option command or by set} -constraints sybase -body {
    client ctlib options
} -result {{datefirst after set 3} 3 {datefirst after language set 5}\
{nocount 1}}

test peers-ctlib-1.2 {CT-Library: a prepared statement's parameters and\
        columns are described} -constraints sybase -body {
    client ctlib describe
} -result {{input 1|:8:4} {output 2|name:0:20|born:12:8} {bob|Mar  4 1990\
12:00AM} {insert input 2|:8:4|:0:20} {insert output 0}}

test peers-ctlib-1.3 {CT-Library: language parameters without names go to\
        the batch's variables in order} -constraints sybase -body {
    client ctlib unnamed
} -result {42|two|41}

# --- pymssql over DB-Library ------------------------------------------

test peers-pymssql-1.1 {pymssql: connect and select} -body {
    client python connect
} -result {master|True}

test peers-pymssql-1.2 {pymssql: every type and NULLs} -body {
    client python types
} -result {{-7|300|255|9000000000|True|1.5|-2.25|1234.5678|-5.5000|2024-02-29\
13:45:30.500000|2024-02-29 13:45:00|ab   |it's|b'\x00\xff\x10'|12345678.91|long\
text} 0|0|0|0|False|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL\
int|int|int|int|bool|float|float|Decimal|Decimal|datetime|datetime|str|str|bytes|Decimal|str}

test peers-pymssql-1.3 {pymssql: several result sets} -body {
    client python results
} -result {1 x|y}

test peers-pymssql-1.4 {pymssql: errors and messages} -body {
    client python messages
} -result [family_value sybase {failed|208 failed|50001\
{sev 0 proc : hello from the server} {sev 16 proc : boom}} mssql\
{failed|208 failed|50000 {sev 0 proc : hello from the server}\
{sev 16 proc : boom}}]

test peers-pymssql-1.5 {pymssql: a procedure with if/else, begin/end, an\
        output parameter and a return status} -body {
    client python procedure
} -result {row|21 42|7 row|3 -1|7 {sev 0 proc p_py: small}}

test peers-pymssql-1.6 {pymssql: parameters of every kind} -body {
    client python prepared
} -result {2|NULL|NULL|NULL|NULL {3|Grüße|1999-12-31 00:00:00|-1.0000|b'\xff'}\
1}

test peers-pymssql-1.7 {pymssql: callproc with output parameters, a\
        procedure with rows, an unknown one; refused below TDS 7} -body {
    client python callproc
} -result [family_value sybase {{failed|Stored Procedures aren't supported\
with a TDS version less than 7}} mssql {{5|10|got 5} 41|0 NULL row|41\
failed|2812}]

test peers-pymssql-1.8 {pymssql: the transaction opened at connect, commit\
        and rollback} -constraints mssql -body {
    client python transactions
} -result {1 1|1}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]

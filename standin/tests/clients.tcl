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

source [file join [file dirname [info script]] launch.tcl]
launch_standin $standin --interfaces [file join $dir interfaces] --name STANDIN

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

# Output parameters of every type bsqldb converts, one row per parameter:
# name, declared type, the value the procedure sets, what bsqldb prints.
# A datetime fraction after a period is a decimal fraction of a second,
# after a colon a count of milliseconds.
set outparams {
    i   int            -2147483648             -2147483648
    s   smallint       -3                      -3
    y   tinyint        255                     255
    bt  bit            1                       1
    bg  bigint         9000000000              9000000000
    r   real           1.5                     1.5
    f   float          2.25                    2.25
    m   money          3.25                    3.2500
    sm  smallmoney     -1.5                    -1.5000
    d   datetime       {'2024-01-02 03:04:05.5'} {Jan  2 2024  3:04:05:500AM}
    dc  datetime       {'2024-01-02 03:04:05:3'} {Jan  2 2024  3:04:05:003AM}
    sd  smalldatetime  {'2024-02-29 13:45:31'}   {Feb 29 2024  1:46:00:000PM}
    n   numeric(8,2)   12.34                   12.34
    v   varchar(10)    'vv'                    vv
    b   varbinary(4)   0x0102                  0102
    nl  varchar(5)     null                    {}
}

test clients-3.4 {bsqldb: each output parameter type and the return status} -body {
    set formals {}
    set sets {}
    set actuals {}
    set decls {}
    foreach {name type value printed} $outparams {
        lappend formals "@$name $type output"
        lappend sets "@$name = $value"
        lappend actuals "@$name output"
        lappend decls "@$name $type"
    }
    lassign [bsqldb "create procedure cl_types [join $formals {, }] as
        select 'row'
        select [join $sets {, }]
        return 3
        go
        declare [join $decls {, }]
        select @nl = 'was set'
        exec cl_types [join $actuals {, }]
        go
    "] code out
    set got {}
    foreach {-> n name} [regexp -all -inline {ret name (\d+) is (@\w+)} $out] {
        regexp "ret data $n is (\[^\n\]*)" $out -> data
        lappend got [string range $name 1 end] $data
    }
    set want {}
    foreach {name type value printed} $outparams {
        lappend want $name $printed
    }
    list $code [regexp {Procedure returned 3\n} $out] \
        [expr {$got eq $want ? "same" : $got}]
} -result {0 1 same}

test clients-3.5 {tsql: messages inside procedures name the procedure and its line} -body {
    lassign [tsql [join {
        "create procedure cl_inner as"
        "raiserror 50003 'inner'"
        "go"
        "create procedure cl_msg @a int as"
        "-- a comment line"
        ""
        "print 'in cl_msg %1!', @a"
        "if @a > 1"
        "    raiserror 50002 'too big'"
        "exec cl_inner"
        "select * from cl_nothere"
        "go"
        "exec cl_msg 2"
        "select * from cl_nothere"
        "go"
        ""} \n]] code out
    list $code [regexp {in cl_msg 2} $out] \
        [regexp -all -inline {Msg \d+ [^\n]*from STANDIN[^\n]*} $out]
} -result {0 1 {{Msg 50002 (severity 16, state 1) from STANDIN, Procedure cl_msg Line 6:} {Msg 50003 (severity 16, state 1) from STANDIN, Procedure cl_inner Line 2:} {Msg 208 (severity 16, state 1) from STANDIN, Procedure cl_msg Line 8:} {Msg 208 (severity 16, state 1) from STANDIN Line 2:}}}

test clients-3.6 {bsqldb: an error inside a procedure names it and stops the script} -body {
    lassign [bsqldb {
        create procedure cl_fail as
        select 1
        raiserror 50004 'failed here'
        go
        exec cl_fail
        go
        select 'not reached'
        go
    }] code out
    list $code [regexp {Msg 50004, Level 16, State 1\nServer 'STANDIN',\
            Procedure 'cl_fail', Line 3\n\s*failed here} $out] \
        [regexp {not reached} $out]
} -result {1 1 0}

# Compute clauses over three rows in two groups: the select and what
# bsqldb prints for it, regular and compute rows alike.
set computes {
    {select v from #c order by v compute sum(v)}
        {1 2 5 8}
    {select v from #c order by v compute avg(v), min(v), max(v), count(v)}
        {1 2 5 2,1,5,3}
    {select g, v from #c order by g, v compute max(v) by g}
        {a,1 a,2 2 b,5 5}
    {select g, v from #c order by g, v compute count(v), sum(v) by g compute sum(v)}
        {a,1 a,2 2,3 b,5 1,5 8}
    {select g, v from #c where v > 9 order by g compute sum(v) by g}
        {}
}

test clients-3.7 {bsqldb: compute rows with and without by} -body {
    set got {}
    foreach {select rows} $computes {
        lassign [bsqldb "
            create table #c (g varchar(5), v int)
            insert #c values ('b', 5) insert #c values ('a', 2)
            insert #c values ('a', 1)
            $select
            go
        " -q -t ,] code out
        # Compute headers go to standard error even with -q; keep the data.
        set data [lsearch -all -inline -not -regexp [split $out \n] {^-|\(}]
        if {$code != 0 || $data ne $rows} {
            lappend got $select $code $out
        }
    }
    set got
} -result {}

test clients-4.1 {bsqldb: text and image values and set textsize} -body {
    lassign [bsqldb {
        create table #x (id int, t text null, i image null)
        insert #x values (1, 'abcdefghij', 0x0102030405)
        insert #x values (2, null, null)
        insert #x values (3, 'x', 0x09)
        update #x set t = null, i = null where id = 3
        select id, t, i from #x order by id
        set textsize 4
        select id, t, i from #x order by id
        select @@textsize
        set textsize 0
        select t, i, @@textsize from #x where id = 1
        go
    } -q -t ,] code out
    list $code $out
} -result {0 {1,abcdefghij,0x0102030405
2,NULL,NULL
3,NULL,NULL
1,abcd,0x01020304
2,NULL,NULL
3,NULL,NULL
4
abcdefghij,0x0102030405,32768}}

test clients-4.2 {bsqldb: a text value longer than the default textsize is cut to it} -body {
    lassign [bsqldb "
        create table #y (t text)
        insert #y values ('abcdefghij')
        [string repeat "update #y set t = t + t\n" 12]
        select datalength(t) from #y
        select t from #y
        go
    " -q -t ,] code out
    lassign [split $out \n] length value
    list $code $length [string length $value] \
        [string equal $value [string range [string repeat abcdefghij 4096] 0 32767]]
} -result {0 40960 32768 1}

test clients-4.3 {tsql: a text column and set textsize} -body {
    tsql "create table #z (t text null)\ninsert #z values ('hello world')\ngo\nselect\
            t from #z\nset textsize 5\nselect t from #z\ngo\n"
} -match regexp -result {^0 \{[^\n]*\nhello world\s*\nt\s*\nhello\s*\}$}

# Exact money and numeric, typed convert and cast, as bsqldb prints them.
set nines 99999999999999999999999999999999999999
set n 0
foreach {sql printed} [list \
    "select convert(money, -922337203685477.5808),\
            convert(money, 922337203685477.5807)" \
        -922337203685477.5808,922337203685477.5807 \
    "select convert(smallmoney, -214748.3648),\
            convert(smallmoney, 214748.3647)" \
        -214748.3648,214748.3647 \
    "select convert(numeric(10,2), 1.234), convert(numeric(10,2), 1.235),\
            convert(numeric(5,2), '3.14159'), convert(decimal(6,3), 2.5)" \
        1.23,1.23,3.14,2.500 \
    "select cast('abcdef' as varchar(3)), cast(1.25 * 2 as numeric(20,10))" \
        abc,2.5000000000 \
    "declare @i int select @i = 0
     while @i < 3 begin declare @x int select @i = @i + 1 end
     select @i" \
        3 \
] {
    test clients-5.[incr n] "bsqldb: $sql" -body {
        bsqldb "$sql\ngo\n" -q -t ,
    } -result [list 0 $printed]
}

# Numerics wider than their binary length are printed by tsql: bsqldb
# sizes its buffer from that length and overruns it.
test clients-5.10 {tsql: numeric(38,0) and numeric(38,38) at their ends} -body {
    lassign [tsql "select convert(numeric(38,0), -$nines),\
            convert(numeric(38,38), 0.$nines)\ngo\n"] code out
    list $code [regexp -- "-$nines\t0.$nines" $out]
} -result {0 1}

test clients-5.11 {tsql: group by an exact key, an exact sum} -body {
    lassign [tsql "create table #e (k numeric(30,10), m money)
        insert #e values (12345678901234567890.0000000001, 900000000000000.1234)
        insert #e values (12345678901234567890.0000000001, 0.0001)
        select k, sum(m), count(*) from #e group by k\ngo\n"] code out
    list $code [regexp {12345678901234567890.0000000001\t900000000000000.1235\t2} \
            $out]
} -result {0 1}

# What the real server refuses, as tsql reports it.
set n 0
foreach {sql number} [list \
    "select convert(money, 922337203685477.5808)" 3606 \
    "select convert(smallmoney, -214748.3649)" 3606 \
    "select convert(numeric(38,38), 1.0)" 3606 \
    "create table #w (a nosuchtype null)" 2715 \
    "select cast('x' as datetimeoffset)" 2715 \
    "select convert(xml, '<a/>')" 2715 \
    "create table #w (a sql_variant null)" 2715 \
    "create table #r (id int)\nselect id from #r where id = '5'" 257 \
    "create table #r (i int)\ninsert #r (i) values ('123')" 257 \
    "declare @m money select @m = 'x'" 257 \
] {
    test clients-5.[expr {[incr n] + 20}] "tsql: $sql" -body {
        lassign [tsql "$sql\ngo\n"] code out
        regexp -all -inline {Msg \d+} $out
    } -result [list "Msg $number"]
}

test clients-5.40 {tsql: the text of 257 names both types} -body {
    lassign [tsql "create table #r (id int)\ngo\nselect id from #r where\
            id = '5'\ngo\n"] code out
    regexp -inline {"Implicit[^"]*"} $out
} -result {{"Implicit conversion from datatype 'VARCHAR' to 'INT' is not allowed.  Use the CONVERT function to run this query."}}

test clients-1.4 {tsql: a mistake is reported in the words the user wrote} -body {
    # Each batch fails with the real server's message, naming only the
    # user's own text: never a word of the stand-in's rewriting.
    set cases {
        {select 1 frm kt_nowhere}
            {102 {Incorrect syntax near 'kt_nowhere'.}}
        {select 1 frm as kt_nowhere}
            {156 {Incorrect syntax near the keyword 'as'.}}
        {select a b c from #e}          {102 {Incorrect syntax near 'c'.}}
        {select * fro #e}               {102 {Incorrect syntax near 'fro'.}}
        {select * from #e #f g}         {102 {Incorrect syntax near 'g'.}}
        {select a + from #e}
            {156 {Incorrect syntax near the keyword 'from'.}}
        {select * from #e where a = = 1} {102 {Incorrect syntax near '='.}}
        {select a from #e order a}      {102 {Incorrect syntax near 'a'.}}
        {insert #e (a) values (1}       {102 {Incorrect syntax near '1'.}}
        {insert #e values (1, 'a' 'b')} {102 {Incorrect syntax near 'b'.}}
        {update #e set where a = 1}
            {156 {Incorrect syntax near the keyword 'where'.}}
        {delete #e whre a = 1}          {102 {Incorrect syntax near 'whre'.}}
        {create table #f (a int, )}     {102 {Incorrect syntax near ')'.}}
        {if 1 = 1 select 1 frm kt_nowhere}
            {102 {Incorrect syntax near 'kt_nowhere'.}}
        {create table #e (z int)}
            {2714 {There is already an object named '#e' in the database.}}
        {select #e.nocol from #e}       {207 {Invalid column name 'nocol'.}}
        {select * from #nothere}
            {208 {#nothere not found. Specify owner.objectname or use sp_help\
to check whether the object exists (sp_help may produce lots of output).}}
        {drop table #nothere}
            {3701 {Cannot drop the table '#nothere', because it doesn't exist\
in the system catalogs.}}
    }
    set input "create table #e (a int, b varchar(10) null)\ngo\n"
    foreach {sql message} $cases {
        append input $sql\ngo\n
    }
    lassign [tsql $input] code out
    set got [regexp -all -inline {Msg ([0-9]+) [^\n]*\n\t"([^\n]*)"} $out]
    set wrong {}
    foreach {sql message} $cases {_ number text} $got {
        if {[list $number $text] ne $message} {
            lappend wrong $sql $number $text
        }
    }
    set wrong
} -result {}

# standin_run --
#	Runs kestrin-standin with `args`; returns its exit code, standard
#	output and standard error.
proc standin_run {args} {
    global standin dir
    set code [catch {exec $standin {*}$args >[file join $dir stdout] \
            2>[file join $dir stderr]} msg opts]
    if {$code} {
        set code [lindex [dict get $opts -errorcode] end]
    }
    set result [list $code]
    foreach stream {stdout stderr} {
        set f [open [file join $dir $stream]]
        lappend result [read -nonewline $f]
        close $f
    }
    return $result
}

# usage_line --
#	The one-line usage the stand-in prints after a wrong option.
proc usage_line {} {
    lindex [split [lindex [standin_run --help] 1] \n] 0
}

test clients-5.1 {the command line: wrong options are named, with the usage} -body {
    set got {}
    foreach {argv message} {
        --bogus             {unknown option --bogus}
        {--bogus 1}         {unknown option --bogus}
        -x                  {unknown option -x}
        --port              {missing value for --port}
        {--port x}          {bad port "x"}
    } {
        lassign [standin_run {*}$argv] code out err
        if {$code != 2 || $out ne ""
                || $err ne "kestrin-standin: $message\n[usage_line]"} {
            lappend got $argv $code $out $err
        }
    }
    set got
} -result {}

test clients-5.2 {the command line: --help and --version} -body {
    lassign [standin_run --help] code help
    lassign [standin_run --version] vcode version
    list $code [regexp {^usage: kestrin-standin \[--user NAME\]} $help] \
        [regexp {KESTRIN_STANDIN_PASSWORD} $help] \
        [regexp {\n  --password-file FILE +read the password} $help] \
        [regexp {\n  --version +show the version} $help] \
        $vcode [regexp {^kestrin-standin [0-9]+\.[0-9]+$} $version]
} -result {0 1 1 1 1 0 1}

test clients-5.3 {SIGTERM stops an idle server at once, and it exits 0} -body {
    set s [open |[list $standin --password-file [file join $dir password] \
            2>@ stderr] r]
    gets $s line
    regexp {:([0-9]+)$} $line -> p
    exec tsql -H 127.0.0.1 -p $p -U sa -P $password -o q << "select 1\ngo\n"
    exec kill -TERM [pid $s]
    # close waits for the process to exit and fails unless it exits 0.
    list [catch {close $s} msg] $msg
} -result {0 {}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]

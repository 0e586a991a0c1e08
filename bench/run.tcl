# run.tcl --
#
#	The side-by-side benchmark: starts a private stand-in, loads the
#	benchmark table and fetches every column of every row as text with
#	each contender, each in its own process; then moves a large image
#	through keswritetext/kesreadtext and through a plain DB-Library
#	program. Prints the tables, writes bench/results.svg, a chart per
#	Tcl (bench/results-tclVERSION.svg) and the results section of
#	bench/README.md.
#
#	tclsh run.tcl build_dir ?tcl_cache?
#
#	With the folder of scripts/build-tcl's Tcls, the extension's own
#	loops are measured again on each Tcl found built there (Tcl 9 with
#	the build's libtcl9kestrin25.so), beside an empty while loop on the
#	same Tcl as its baseline.
#
#	Environment (all optional): BENCH_ROWS (200000), BENCH_CG_ROWS
#	(2000; callgrind runs N and 3N rows), BENCH_RUNS (5), BENCH_TEXT_MIB
#	(256; 0 leaves the transfer out), BENCH_TEXT_RUNS (3), BENCH_MESSAGES
#	(the message counts, "10000 40000 80000"), BENCH_MESSAGE_RUNS (3),
#	BENCH_LIBRARY (the extension to measure, default the build's),
#	BENCH_TIMEOUT (seconds per run, 300), BENCH_NO_WRITE (set: leave the
#	README and chart alone).

set self [file normalize [info script]]
set benchdir [file dirname $self]
set build [file normalize [lindex $argv 0]]
set tcl_cache [expr {[llength $argv] > 1
        ? [file normalize [lindex $argv 1]] : ""}]

proc env_or {name default} {
    expr {[info exists ::env($name)] && $::env($name) ne ""
            ? $::env($name) : $default}
}
set rows [env_or BENCH_ROWS 200000]
set cg_rows [env_or BENCH_CG_ROWS 2000]
set runs [env_or BENCH_RUNS 5]
set text_mib [env_or BENCH_TEXT_MIB 256]
set text_runs [env_or BENCH_TEXT_RUNS 3]
set timeout [env_or BENCH_TIMEOUT 300]
set library [file normalize [env_or BENCH_LIBRARY \
        [file join $build libkestrin25.so]]]
set ::env(KESTRIN_LIBRARY) $library
set ::env(KESTRIN_STANDIN) [file join $build standin kestrin-standin]
set bin(fetch_dblib) [file join $build fetch_dblib]
set bin(cpu_time) [file join $build cpu_time]
set bin(text_transfer) [file join $build text_transfer]
set bin(messages) [file join $build messages]

set tmp [file join $build bench-tmp]
file delete -force $tmp
file mkdir $tmp
package require tcltest 2.5
::tcltest::configure -tmpdir $tmp
source [file join $benchdir .. tests common.tcl]

# ---------------------------------------------------------------------
# The table: 1000 varied rows, then doubled by the server itself.

proc load_rows {h total} {
    kessql $h {create table bench_rows (id int, name varchar(30),
            amount float, price money, stamp datetime)}
    set months {Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec}
    set batch {}
    for {set i 1} {$i <= 1000} {incr i} {
        set hour [expr {$i % 24}]
        set stamp [format "%s %d %d %d:%02d:%02d:%03d%s" \
                [lindex $months [expr {$i % 12}]] [expr {$i % 28 + 1}] \
                [expr {1990 + $i % 40}] [expr {($hour + 11) % 12 + 1}] \
                [expr {$i * 7 % 60}] [expr {$i * 13 % 60}] \
                [expr {$i * 37 % 1000}] [expr {$hour < 12 ? "AM" : "PM"}]]
        append batch "insert bench_rows values ($i,\
                'name-$i-[string repeat x [expr {$i % 17}]]',\
                [expr {$i * 0.37}], [expr {$i * 1.0101}], '$stamp')\n"
    }
    kessql $h $batch
    for {set have 1000} {$have < $total} {incr have $add} {
        set add [expr {min($have, $total - $have)}]
        kessql $h "insert bench_rows select id + $have,\
                'r' || (id + $have) || substr(name, 5), amount * 1.5 + $have,\
                price + $have, stamp from bench_rows where id <= $add"
    }
    kessql $h {select count(*) from bench_rows}
    return [lindex [kesnext $h] 0]
}

# ---------------------------------------------------------------------
# The contenders: a name, a kind and a command prefix that takes the row
# count and the check flag.

set S $::standin::host
set P $::standin::port
set U $::standin::user
set W $::standin::password
set N $::standin::name
set I $::standin::ifile
set tclsh [info nameofexecutable]
set python /usr/bin/python3

set contenders [list \
    floor "C, dbnextrow + dbconvert" \
        [list $bin(fetch_dblib) $U $W $N $I] \
    while "kesnext in a while loop" \
        [list $tclsh [file join $benchdir fetch_kestrin.tcl] $library while \
                $U $W $N $I] \
    incr "kesnext \$h {incr n}" \
        [list $tclsh [file join $benchdir fetch_kestrin.tcl] $library incr \
                $U $W $N $I] \
    lappend "kesnext \$h {lappend l @1 @3}" \
        [list $tclsh [file join $benchdir fetch_kestrin.tcl] $library \
                lappend $U $W $N $I] \
    tdbc "tdbc::odbc, \$stmt foreach" \
        [list $tclsh [file join $benchdir fetch_tdbc.tcl] prepare $S $P $U $W] \
    pymssql "pymssql cursor" \
        [list env TDSVER=5.0 $python [file join $benchdir fetch_pymssql.py] \
                $S $P $U $W] \
    dbd "DBD::Sybase fetchrow_arrayref" \
        [list perl [file join $benchdir fetch_dbd_sybase.pl] $S $P $U $W] \
]

# run_prefix --
#
#	exec of before, the contender's prefix, after. A prefix that opens
#	with "env NAME=VALUE ..." has its assignments put into this
#	process's environment for the run instead, so that valgrind measures
#	the program itself rather than env.
proc run_prefix {before prefix after} {
    set saved {}
    if {[lindex $prefix 0] eq "env"} {
        set prefix [lrange $prefix 1 end]
        while {[regexp {^([A-Za-z_][A-Za-z0-9_]*)=(.*)$} [lindex $prefix 0] \
                    -> name value]} {
            lappend saved $name [expr {[info exists ::env($name)]
                    ? [list $::env($name)] : {}}]
            set ::env($name) $value
            set prefix [lrange $prefix 1 end]
        }
    }
    set code [catch {exec {*}$before {*}$prefix {*}$after 2>@1} result]
    if {$code && [lindex $::errorCode 0] eq "CHILDSTATUS"
            && [lindex $::errorCode 2] == 124} {
        set result "timed out after $::timeout s"
    }
    foreach {name value} $saved {
        if {[llength $value]} {
            set ::env($name) [lindex $value 0]
        } else {
            unset ::env($name)
        }
    }
    return -code $code $result
}

# run_once --
#
#	Runs a contender once; returns {rows crc cpu_us} or an error.
proc run_once {prefix rows check} {
    global bin timeout
    set out [run_prefix [list timeout $timeout $bin(cpu_time)] $prefix \
            [list $rows $check]]
    if {![regexp {rows (\d+) crc (\d+)} $out -> got crc]
            || ![regexp {cpu_us (\d+)} $out -> cpu]} {
        error $out
    }
    return [list $got $crc $cpu]
}

# instructions --
#
#	Instructions of one run under callgrind.
proc instructions {prefix rows} {
    global timeout tmp
    set file [file join $tmp callgrind.out]
    set out [run_prefix [list timeout [expr {$timeout * 4}] valgrind \
            --tool=callgrind --callgrind-out-file=$file] $prefix \
            [list $rows 0]]
    if {![regexp {Collected : (\d+)} $out -> count]} {
        error $out
    }
    return $count
}

proc median {values} {
    set sorted [lsort -real $values]
    return [lindex $sorted [expr {[llength $sorted] / 2}]]
}

# short_error --
#
#	The first line of a failure that says what went wrong.
proc short_error {text} {
    foreach line [split $text \n] {
        if {[regexp -nocase {error|fail|not |unknown|timed} $line]} {
            return [string range [string trim $line] 0 90]
        }
    }
    return [string range [string trim [lindex [split $text \n] 0]] 0 90]
}

# measure --
#
#	Instructions and CPU nanoseconds per row of one contender.
proc measure {prefix} {
    global runs rows cg_rows
    set small {}
    set full {}
    for {set i 0} {$i < $runs} {incr i} {
        lappend small [lindex [run_once $prefix $cg_rows 0] 2]
        lappend full [lindex [run_once $prefix $rows 0] 2]
    }
    set cpu_ns [expr {1000.0 * ([median $full] - [median $small])
            / ($rows - $cg_rows)}]
    return [list [instructions_per_row $prefix] $cpu_ns]
}

# instructions_per_row --
#
#	Callgrind's count of runs of N and 3N rows, the difference per row.
proc instructions_per_row {prefix} {
    global cg_rows
    set i1 [instructions $prefix $cg_rows]
    set i3 [instructions $prefix [expr {3 * $cg_rows}]]
    return [expr {double($i3 - $i1) / (2 * $cg_rows)}]
}

# ---------------------------------------------------------------------
# The rows.

set h [open_test_handle bench]
set loaded [load_rows $h $rows]
kesclose $h
puts "kestrin-standin on $S:$P, $loaded rows loaded;\
        extension [file tail $library]"

# run_contenders --
#
#	Checks and measures each contender of a list; the rows of the
#	contender named reference are the ones the others must deliver.
#	Returns the results by key.
proc run_contenders {contenders reference} {
    global rows
    set results {}
    foreach {key label prefix} $contenders {
        set status ok
        set note ""
        if {[catch {run_once $prefix $rows 1} check]} {
            set status failed
            set note [short_error $check]
            if {$key eq "tdbc"} {
                # FreeTDS's ODBC driver prepares through TDS 5.0 dynamic SQL.
                set i [lsearch -exact $prefix prepare]
                set prefix [lreplace $prefix $i $i evaldirect]
                set label "tdbc::odbc, evaldirect"
                if {![catch {run_once $prefix $rows 1} check]} {
                    set status ok
                    set note "prepare not served by the stand-in yet, evaldirect used"
                }
            }
        }
        if {$status ne "ok"} {
            if {![string match *timed* $note] && $key ni {floor while incr lappend wide_while}} {
                set note "not served by the stand-in yet ($note)"
            }
            dict set results $key [dict create label $label status $status \
                    note $note]
            puts "$label: $note"
            continue
        }
        lassign $check got crc
        if {$key eq $reference} {
            set want_crc $crc
        }
        if {$got != $rows || $crc != $want_crc} {
            dict set results $key [dict create label $label status wrong \
                    note "rows $got crc $crc, want $rows and $want_crc"]
            puts "$label: wrong rows (rows $got crc $crc)"
            continue
        }
        if {[catch {measure $prefix} m]} {
            dict set results $key [dict create label $label status failed \
                    note [short_error $m]]
            puts "$label: [short_error $m]"
            continue
        }
        lassign $m ir cpu_ns
        dict set results $key [dict create label $label status ok note $note \
                ir $ir cpu_ns $cpu_ns crc $crc]
        puts [format "%-34s %8.0f instr/row %8.0f ns/row %s" $label $ir \
                $cpu_ns $note]
    }
    return $results
}

set results [run_contenders $contenders floor]
# The rows every later run must deliver: those of the C floor.
set want_crc [expr {[dict exists $results floor crc]
        ? [dict get $results floor crc] : ""}]

# ---------------------------------------------------------------------
# Ten columns: the TDBC drivers beside the kesnext loop, on a table of
# int, varchar(30), float, money, datetime, char(10), numeric(10,2),
# smallint, tinyint and bit columns made from bench_rows by the server.

# The numeric column is converted explicitly: a float does not go into
# numeric(10,2) by itself when it has more decimals.
proc load_wide {h} {
    kessql $h {create table bench_wide (id int, name varchar(30),
            amount float, price money, stamp datetime, code char(10),
            total numeric(10,2), small smallint, tiny tinyint, flag bit)}
    kessql $h {insert bench_wide select id, name, amount, price, stamp,
            substr(name, 1, 10), convert(numeric(10,2), amount * 2),
            id % 30000, id % 256, id % 2 from bench_rows}
}

# wide_peers --
#
#	The peers over bench_wide at TDS version `tds`, against the stand-in
#	the fixture runs now.
proc wide_peers {tds} {
    global benchdir tclsh python
    set S $::standin::host
    set P $::standin::port
    set U $::standin::user
    set W $::standin::password
    set wide [list env BENCH_TABLE=bench_wide]
    set dbd_env [expr {$tds eq "5.0" ? {} : [list TDSVER=$tds]}]
    list \
        tdbc "tdbc::odbc, \$stmt foreach -as lists" \
            [list {*}$wide BENCH_TDS=$tds $tclsh \
                    [file join $benchdir fetch_tdbc.tcl] prepare $S $P $U $W] \
        pymssql "pymssql cursor" \
            [list {*}$wide TDSVER=$tds $python \
                    [file join $benchdir fetch_pymssql.py] $S $P $U $W] \
        dbd "DBD::Sybase fetchrow_arrayref" \
            [list {*}$wide {*}$dbd_env perl \
                    [file join $benchdir fetch_dbd_sybase.pl] $S $P $U $W]
}

set h [open_test_handle bench]
load_wide $h
kesclose $h
set wide [list env BENCH_TABLE=bench_wide]
set wide_contenders [list \
    wide_while "kesnext in a while loop" \
        [list {*}$wide $tclsh [file join $benchdir fetch_kestrin.tcl] \
                $library while $U $W $N $I] \
    wide_driver_options "kesnext in a while loop, the driver's kesmsg options" \
        [list {*}$wide $tclsh [file join $benchdir fetch_kestrin.tcl] \
                $library while_driver_options $U $W $N $I] \
    wide_kestrin_lists "tdbc::kestrin, db foreach -as lists" \
        [list {*}$wide $tclsh [file join $benchdir fetch_tdbc_kestrin.tcl] \
                $library lists $U $W $N $I] \
    wide_kestrin_dicts "tdbc::kestrin, db foreach -as dicts" \
        [list {*}$wide $tclsh [file join $benchdir fetch_tdbc_kestrin.tcl] \
                $library dicts $U $W $N $I] \
    {*}[wide_peers 5.0] \
]
set wide_results [run_contenders $wide_contenders wide_while]

# ---------------------------------------------------------------------
# The extension's loops on each Tcl: this tclsh with the build's library,
# then every Tcl of the cache folder with the library built for its major
# version. An empty while loop on the same Tcl is the baseline.

set tcls [list [info patchlevel] $tclsh $library]
if {$tcl_cache ne ""} {
    foreach {dir program lib} {
        tcl-8.6.16 tclsh8.6 libkestrin25.so
        tcl-9.0 tclsh9.0 libtcl9kestrin25.so
    } {
        set program [file join $tcl_cache $dir bin $program]
        set lib [file join [file dirname $library] $lib]
        if {[file executable $program] && [file exists $lib]} {
            set level [exec $program << {puts [info patchlevel]}]
            lappend tcls $level $program $lib
        }
    }
}
set per_tcl {}
foreach {level program lib} $tcls {
    set row [dict create]
    foreach form {empty while incr} {
        set prefix [list $program [file join $benchdir fetch_kestrin.tcl] \
                $lib $form $U $W $N $I]
        if {$form ne "empty"} {
            if {[catch {run_once $prefix $rows 1} check]} {
                dict set row $form "failed: [short_error $check]"
                continue
            }
            lassign $check got crc
            if {$got != $rows || $crc != $want_crc} {
                dict set row $form "wrong rows"
                continue
            }
        }
        if {[catch {expr {$form eq "empty"
                ? [list [instructions_per_row $prefix] {}]
                : [measure $prefix]}} m]} {
            dict set row $form "failed: [short_error $m]"
            continue
        }
        dict set row $form [lindex $m 0]
        dict set row ${form}_cpu [lindex $m 1]
    }
    dict set per_tcl $level $row
    puts [format "Tcl %-8s %s" $level $row]
}

# ---------------------------------------------------------------------
# The row-loop templates over the ten-column table bench_wide (made
# above), each beside its while-loop twin doing the same work
# (fetch_wide.tcl), on every Tcl: the check run of a template and of its
# twin must build the same thing.

set templates {
    cols {{incr ::rows; incr ::n [string length @1]; ...;
            incr ::n [string length @10]}}
    list {{lappend ::l [list @1 @2 @3]}}
    dict {{dict set ::d @1 @2}}
    odd {{incr ::odd [expr @1 % 2]}}
}
set loops {}
foreach {level program lib} $tcls {
    set prefix [list $program [file join $benchdir fetch_wide.tcl] $lib]
    if {[catch {instructions_per_row [concat $prefix \
                [list empty $U $W $N $I]]} ir]} {
        set ir "failed: [short_error $ir]"
    }
    dict set loops $level empty $ir
    foreach {key label} $templates {
        set template_crc ""
        foreach form [list $key ${key}_while] {
            set p [concat $prefix [list $form $U $W $N $I]]
            if {[catch {run_once $p $rows 1} check]} {
                dict set loops $level $form "failed: [short_error $check]"
                continue
            }
            lassign $check got crc
            if {$form eq $key} {
                set template_crc $crc
            }
            if {$got != $rows || $crc != $template_crc} {
                dict set loops $level $form "wrong: rows $got crc $crc"
                continue
            }
            if {[catch {measure $p} m]} {
                dict set loops $level $form "failed: [short_error $m]"
                continue
            }
            dict set loops $level $form [dict create crc $crc \
                    ir [lindex $m 0] cpu_ns [lindex $m 1]]
            puts [format "Tcl %-8s %-10s %8.0f instr/row %8.0f ns/row" \
                    $level $form {*}$m]
        }
    }
}

# ---------------------------------------------------------------------
# The text transfer.

proc random_file {path mib} {
    set in [open /dev/urandom rb]
    set out [open $path wb]
    for {set i 0} {$i < $mib} {incr i} {
        puts -nonewline $out [read $in 1048576]
    }
    close $in
    close $out
}

proc same_file {a b} {
    expr {[catch {exec cmp -s $a $b}] == 0}
}

# transfer --
#
#	One transfer in its own process: "bytes N seconds S peak_kib P" plus
#	the process's CPU time.
proc transfer {cmd} {
    global bin timeout
    set out [exec timeout $timeout $bin(cpu_time) {*}$cmd 2>@1]
    if {![regexp {bytes (\d+) seconds ([0-9.]+) peak_kib (\d+)} $out -> \
                bytes seconds peak]
            || ![regexp {cpu_us (\d+)} $out -> cpu]} {
        error $out
    }
    return [dict create bytes $bytes seconds $seconds peak_kib $peak \
            cpu_s [expr {$cpu / 1e6}]]
}

set text {}
if {$text_mib > 0} {
    set h [open_test_handle bench]
    kessql $h {create table bench_blob (id int, img image null)}
    kessql $h {insert bench_blob values (1, 0x00)}
    kesclose $h
    set in [file join $tmp image.in]
    set out [file join $tmp image.out]
    random_file $in $text_mib
    set bytes [expr {$text_mib * 1048576}]
    set kes [list $tclsh [file join $benchdir text_transfer.tcl] $library]
    set c [list $bin(text_transfer)]
    # Each transfer runs text_runs times, the four kinds taking turns, and
    # the run of median time is reported.
    set commands [list \
            kes_write [concat $kes [list write $U $W $N $I $in]] \
            c_write [concat $c [list write $U $W $N $I $in]] \
            kes_read [concat $kes [list read $U $W $N $I $out [expr {$bytes + 1}]]] \
            c_read [concat $c [list read $U $W $N $I $out [expr {$bytes + 1}]]]]
    set done {}
    for {set i 0} {$i < $text_runs} {incr i} {
        foreach {key cmd} $commands {
            if {[dict exists $text $key]} {
                continue
            }
            file delete $out
            if {[catch {transfer $cmd} r]} {
                puts "$key: [short_error $r]"
                dict set text $key [dict create status failed \
                        note [short_error $r]]
                continue
            }
            set ok [expr {[dict get $r bytes] == $bytes
                    && (![string match *read $key] || [same_file $in $out])}]
            dict set r status [expr {$ok ? "ok" : "wrong"}]
            dict lappend done $key $r
        }
    }
    foreach {key cmd} $commands {
        if {[dict exists $text $key]} {
            continue
        }
        set all [lsort -real -index 3 [dict get $done $key]]
        set r [lindex $all [expr {[llength $all] / 2}]]
        foreach one $all {
            if {[dict get $one status] ne "ok"} {
                dict set r status [dict get $one status]
            }
        }
        dict set text $key $r
        puts [format "%-10s %6.2f s %8.1f MiB/s cpu %6.2f s peak %8d KiB %s" \
                $key [dict get $r seconds] \
                [expr {$text_mib / [dict get $r seconds]}] \
                [dict get $r cpu_s] [dict get $r peak_kib] [dict get $r status]]
    }
    file delete $in $out
}

# ---------------------------------------------------------------------
# Messages: a procedure prints N messages of 80 characters, all of which
# arrive within one kessql (gathered in kesmsg(msgno) and msgtext) and,
# beside it, within one dbsqlexec of a plain DB-Library client that counts
# and measures their texts. Wall time of the batch, median of
# BENCH_MESSAGE_RUNS runs, the two clients taking turns.

set message_counts [env_or BENCH_MESSAGES {10000 40000 80000}]
set message_runs [env_or BENCH_MESSAGE_RUNS 3]
set h [open_test_handle bench]
kessql $h [format {create procedure bench_messages @n int as
    declare @i int
    select @i = 0
    while @i < @n
    begin
        print '%s %%1!', @i
        select @i = @i + 1
    end} [string repeat m 72]]
kesclose $h
set messages {}
foreach count $message_counts {
    set times {kes {} c {}}
    for {set i 0} {$i < $message_runs} {incr i} {
        foreach {key cmd} [list \
                kes [list $tclsh [file join $benchdir messages.tcl] \
                    $library $U $W $N $I $count] \
                c [list $bin(messages) $U $W $N $I $count]] {
            set out [exec timeout $timeout {*}$cmd 2>@1]
            if {![regexp {messages (\d+) seconds ([0-9.]+)} $out -> got secs]
                    || $got != $count} {
                error "$key, $count messages: $out"
            }
            dict lappend times $key $secs
        }
    }
    set kes [median [dict get $times kes]]
    set c [median [dict get $times c]]
    dict set messages $count [dict create kes $kes c $c]
    puts [format "%6d messages: kessql %6.3f s, C %6.3f s, ratio %.2f" \
            $count $kes $c [expr {$kes / $c}]]
}
# A cancel of an asynchronous batch that prints without end, 400 ms after
# it was sent: it reads every message that arrived meanwhile.
set cancels {}
for {set i 0} {$i < $message_runs} {incr i} {
    set out [exec timeout $timeout $tclsh [file join $benchdir messages.tcl] \
            $library $U $W $N $I cancel 2>@1]
    if {![regexp {messages (\d+) seconds ([0-9.]+)} $out -> got secs]} {
        error "cancel: $out"
    }
    lappend cancels [list $secs $got]
}
set cancel [lindex [lsort -real -index 0 $cancels] \
        [expr {[llength $cancels] / 2}]]
puts [format "kescancel after 400 ms: %.3f s, %d messages" {*}$cancel]
standin::stop

# ---------------------------------------------------------------------
# The ten columns at TDS 7.4: the same rows loaded into a stand-in of the
# SQL Server family, the while loop beside the peers at home there.

set ::standin::family mssql
standin::start
set h [open_test_handle bench]
set loaded74 [load_rows $h $rows]
load_wide $h
kesclose $h
puts "kestrin-standin --family mssql on\
        $::standin::host:$::standin::port, $loaded74 rows loaded"
set tds74_contenders [list \
    wide_while "kesnext in a while loop" \
        [list {*}$wide $tclsh [file join $benchdir fetch_kestrin.tcl] \
                $library while $::standin::user $::standin::password \
                $::standin::name $::standin::ifile] \
    {*}[wide_peers 7.4] \
]
set tds74_results [run_contenders $tds74_contenders wide_while]
standin::stop

# ---------------------------------------------------------------------
# The report.

proc cell {results key field fmt} {
    if {[dict get $results $key status] ne "ok"} {
        return "n/a"
    }
    return [format $fmt [dict get $results $key $field]]
}

proc ratio {results key base field} {
    if {[dict get $results $key status] ne "ok"
            || [dict get $results $base status] ne "ok"} {
        return "n/a"
    }
    return [format %.2f [expr {[dict get $results $key $field]
            / [dict get $results $base $field]}]]
}

set lines {}
lappend lines "| contender | instr/row | CPU ns/row | instr vs C | CPU vs C\
        | instr vs while | CPU vs while | note |"
lappend lines "|---|---:|---:|---:|---:|---:|---:|---|"
foreach key [dict keys $results] {
    set r [dict get $results $key]
    lappend lines "| [string map {| \\|} [dict get $r label]]\
            | [cell $results $key ir %.0f] | [cell $results $key cpu_ns %.0f]\
            | [ratio $results $key floor ir] | [ratio $results $key floor cpu_ns]\
            | [ratio $results $key while ir] | [ratio $results $key while cpu_ns]\
            | [dict get $r note] |"
}
# wide_table --
#
#	The lines of a ten-column table: each contender against the while
#	loop, tdbc::odbc and DBD::Sybase of the same results.
proc wide_table {results} {
    set lines {}
    lappend lines "| contender | instr/row | CPU ns/row | instr vs while\
            | CPU vs while | instr vs tdbc::odbc | CPU vs tdbc::odbc\
            | instr vs DBD::Sybase | CPU vs DBD::Sybase | note |"
    lappend lines "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
    foreach key [dict keys $results] {
        set r [dict get $results $key]
        lappend lines "| [string map {| \\|} [dict get $r label]]\
                | [cell $results $key ir %.0f]\
                | [cell $results $key cpu_ns %.0f]\
                | [ratio $results $key wide_while ir]\
                | [ratio $results $key wide_while cpu_ns]\
                | [ratio $results $key tdbc ir]\
                | [ratio $results $key tdbc cpu_ns]\
                | [ratio $results $key dbd ir]\
                | [ratio $results $key dbd cpu_ns]\
                | [dict get $r note] |"
    }
    return $lines
}
set wide_lines [wide_table $wide_results]
set tds74_lines [wide_table $tds74_results]
# The per-Tcl table: each figure, and the while loop and row loop against
# this tclsh's while loop of the same run.
proc per_tcl_cell {value} {
    expr {[string is double -strict $value] ? [format %.0f $value] : $value}
}
proc per_tcl_ratio {value base} {
    if {![string is double -strict $value]
            || ![string is double -strict $base]} {
        return n/a
    }
    format %.2f [expr {$value / $base}]
}
set first_tcl [lindex [dict keys $per_tcl] 0]
set base_while [dict get $per_tcl $first_tcl while]
set base_while_cpu [expr {[dict exists $per_tcl $first_tcl while_cpu]
        ? [dict get $per_tcl $first_tcl while_cpu] : ""}]
proc per_tcl_get {row key} {
    expr {[dict exists $row $key] ? [dict get $row $key] : "n/a"}
}
set tcl_lines {}
lappend tcl_lines "| Tcl | empty while instr/row | while instr/row\
        | while CPU ns/row | row loop instr/row | row loop CPU ns/row\
        | while vs Tcl $first_tcl while | row loop vs Tcl $first_tcl while\
        | while CPU vs Tcl $first_tcl while |"
lappend tcl_lines "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
dict for {level row} $per_tcl {
    lappend tcl_lines "| $level | [per_tcl_cell [dict get $row empty]]\
            | [per_tcl_cell [dict get $row while]]\
            | [per_tcl_cell [per_tcl_get $row while_cpu]]\
            | [per_tcl_cell [dict get $row incr]]\
            | [per_tcl_cell [per_tcl_get $row incr_cpu]]\
            | [per_tcl_ratio [dict get $row while] $base_while]\
            | [per_tcl_ratio [dict get $row incr] $base_while]\
            | [per_tcl_ratio [per_tcl_get $row while_cpu] $base_while_cpu] |"
}

# The template table: per Tcl, each template and its twin, instructions
# and CPU per row, and the template against the twin.
proc template_cell {r field fmt} {
    if {![dict exists $r $field]} {
        return n/a
    }
    format $fmt [dict get $r $field]
}
proc template_ratio {a b field} {
    if {![dict exists $a $field] || ![dict exists $b $field]} {
        return n/a
    }
    format %.2f [expr {[dict get $a $field] / [dict get $b $field]}]
}
set template_lines {}
lappend template_lines "| Tcl | template | instr/row | twin instr/row\
        | instr vs twin | CPU ns/row | twin CPU ns/row | CPU vs twin |"
lappend template_lines "|---|---|---:|---:|---:|---:|---:|---:|"
dict for {level row} $loops {
    foreach {key label} $templates {
        set a [dict get $row $key]
        set b [dict get $row ${key}_while]
        set note ""
        foreach r [list $a $b] {
            if {[llength $r] % 2 || ![dict exists $r ir]} {
                set note " ($r)"
            }
        }
        if {$note ne ""} {
            set a {}
            set b {}
        }
        lappend template_lines "| $level | `[string map {| \\| \n { }} \
                [regsub -all {\s+} $label { }]]`$note\
                | [template_cell $a ir %.0f] | [template_cell $b ir %.0f]\
                | [template_ratio $a $b ir] | [template_cell $a cpu_ns %.0f]\
                | [template_cell $b cpu_ns %.0f] | [template_ratio $a $b cpu_ns] |"
    }
}
set template_empty {}
dict for {level row} $loops {
    lappend template_empty "[per_tcl_cell [dict get $row empty]] on $level"
}

set text_lines {}
lappend text_lines "| transfer | seconds | MiB/s | client CPU s | peak RSS KiB\
        | vs C throughput | check |"
lappend text_lines "|---|---:|---:|---:|---:|---:|---|"
foreach {key label base} [expr {$text_mib > 0 ? {
    kes_write "keswritetext" c_write
    c_write "C, dbwritetext + dbmoretext" c_write
    kes_read "kesreadtext" c_read
    c_read "C, dbreadtext" c_read
} : {}}] {
    set r [dict get $text $key]
    if {[dict get $r status] eq "failed"} {
        lappend text_lines "| $label | n/a | n/a | n/a | n/a | n/a\
                | [dict get $r note] |"
        continue
    }
    set vs n/a
    if {[dict get $text $base status] ne "failed"} {
        set vs [format %.2f [expr {[dict get $text $base seconds]
                / [dict get $r seconds]}]]
    }
    lappend text_lines [format "| %s | %.2f | %.1f | %.2f | %d | %s | %s |" \
            $label [dict get $r seconds] \
            [expr {$text_mib / [dict get $r seconds]}] [dict get $r cpu_s] \
            [dict get $r peak_kib] $vs [dict get $r status]]
}

set message_lines [list \
    "| messages | kessql, s | C, dbsqlexec, s | kessql vs C |" \
    "|---:|---:|---:|---:|"]
dict for {count r} $messages {
    lappend message_lines [format "| %d | %.3f | %.3f | %.2f |" $count \
            [dict get $r kes] [dict get $r c] \
            [expr {[dict get $r kes] / [dict get $r c]}]]
}

set chart_links {}
foreach level [dict keys $per_tcl] {
    lappend chart_links "!\[Tcl $level\](results-tcl$level.svg)"
}
set cores [exec nproc]
set date [clock format [clock seconds] -format "%Y-%m-%d %H:%M UTC" -gmt 1]
set section [join [list \
    "Run of $date on $cores cores; $rows rows, callgrind at $cg_rows and\
            [expr {3 * $cg_rows}] rows, CPU as the median of $runs runs\
            (a $cg_rows-row run subtracted, which cancels start-up)." \
    "" {*}$lines "" \
    "Ten columns (int, varchar(30), float, money, datetime, char(10),\
            numeric(10,2), smallint, tinyint, bit), the same rows:" \
    "" {*}$wide_lines "" \
    "The same ten columns at TDS 7.4, against `kestrin-standin --family\
            mssql` loaded with the same rows:" \
    "" {*}$tds74_lines "" \
    "The extension's loops on each Tcl built (callgrind instructions and\
            CPU per row as above; the empty while loop counts to the row\
            count on the same Tcl, after the same connection and query; a\
            chart per Tcl below):" \
    "" {*}$tcl_lines "" [join $chart_links "\n\n"] "" \
    "The row-loop templates over the ten-column table `bench_wide`\
            ($rows rows), each beside its while-loop twin\
            (bench/README.md), on each Tcl built (callgrind instructions\
            and CPU per row as above; the empty loop's baseline:\
            [join $template_empty {, }] instructions per row):" \
    "" {*}$template_lines "" \
    "Text transfer of a $text_mib MiB image (wall time of the transfer in\
            the client, the run of median time of $text_runs, the stand-in on\
            the same machine):" \
    "" {*}$text_lines "" \
    "Server messages of 80 characters within one batch (wall time of the\
            batch, the median of $message_runs runs):" \
    "" {*}$message_lines "" \
    [format "A kescancel 400 ms after an asynchronous `while 1=1 print\
            'x'`: %.3f s, reading %d messages (the run of median time)." \
            {*}$cancel]] \n]
puts ""
puts $section

# svg --
#
#	A bar chart: per entry {label ir cpu_ns ours}, one bar of
#	instructions and one of CPU per row, each scaled to the largest of
#	its kind; the extension's own loops (ours true) in blue.
proc svg {title entries} {
    set max_ir 0.0
    set max_cpu 0.0
    foreach e $entries {
        lassign $e label ir cpu
        set max_ir [expr {max($max_ir, $ir)}]
        set max_cpu [expr {max($max_cpu, $cpu)}]
    }
    set bar_h 44
    set left 330
    set width 860
    set span [expr {$width - $left - 110}]
    set height [expr {70 + $bar_h * [llength $entries]}]
    set s "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"$width\"\
            height=\"$height\" font-family=\"sans-serif\" font-size=\"13\">\n"
    append s "<text x=\"10\" y=\"22\" font-size=\"15\">[svg_text $title]</text>\n"
    append s "<text x=\"10\" y=\"42\" fill=\"#4a5568\">upper bar:\
            instructions per row (callgrind); lower bar: CPU ns per row\
            (user + sys, client only)</text>\n"
    set y 52
    foreach e $entries {
        lassign $e label ir cpu ours
        set colour [expr {$ours ? "#2b6cb0" : "#718096"}]
        set light [expr {$ours ? "#90cdf4" : "#cbd5e0"}]
        append s "<text x=\"10\" y=\"[expr {$y + 25}]\">[svg_text $label]</text>\n"
        set w [expr {$max_ir > 0 ? $span * $ir / $max_ir : 0}]
        append s [format "<rect x=\"%d\" y=\"%d\" width=\"%.1f\"\
                height=\"16\" fill=\"%s\"/>\n" $left [expr {$y + 6}] $w \
                $colour]
        append s [format "<text x=\"%.1f\" y=\"%d\">%.0f instr</text>\n" \
                [expr {$left + $w + 6}] [expr {$y + 19}] $ir]
        set w [expr {$max_cpu > 0 ? $span * $cpu / $max_cpu : 0}]
        append s [format "<rect x=\"%d\" y=\"%d\" width=\"%.1f\"\
                height=\"16\" fill=\"%s\"/>\n" $left [expr {$y + 24}] $w \
                $light]
        append s [format "<text x=\"%.1f\" y=\"%d\">%.0f ns</text>\n" \
                [expr {$left + $w + 6}] [expr {$y + 37}] $cpu]
        incr y $bar_h
    }
    append s "</svg>\n"
    return $s
}

proc svg_text {text} {
    string map {& &amp; < &lt; > &gt;} $text
}

# The charts: the five-column contenders, and one per Tcl of the
# extension's loops on it (five columns, then the ten-column templates
# and their twins).
set charts {}
set entries {}
foreach key [dict keys $results] {
    set r [dict get $results $key]
    if {[dict get $r status] eq "ok"} {
        lappend entries [list [dict get $r label] [dict get $r ir] \
                [dict get $r cpu_ns] [expr {$key in {while incr lappend}}]]
    }
}
lappend charts results.svg [svg "Five columns, $rows rows, Tcl\
        [info patchlevel]" $entries]
set template_names {cols cols list list dict dict odd odd}
foreach level [dict keys $per_tcl] {
    set entries {}
    set row [dict get $per_tcl $level]
    foreach {form label} {while "kesnext in a while loop"
            incr "kesnext \$h {incr n}"} {
        if {[string is double -strict [dict get $row $form]]
                && [dict exists $row ${form}_cpu]} {
            lappend entries [list "$label, five columns" \
                    [dict get $row $form] [dict get $row ${form}_cpu] 1]
        }
    }
    if {[dict exists $loops $level]} {
        foreach {key label} $templates {
            foreach form [list $key ${key}_while] \
                    name [list "template $key" "$key while-loop twin"] {
                set r [dict get $loops $level $form]
                if {[llength $r] % 2 == 0 && [dict exists $r ir]} {
                    lappend entries [list "$name, ten columns" \
                            [dict get $r ir] [dict get $r cpu_ns] 1]
                }
            }
        }
    }
    lappend charts results-tcl$level.svg [svg "The extension's loops on\
            Tcl $level, $rows rows" $entries]
}

if {![info exists ::env(BENCH_NO_WRITE)]} {
    foreach {name chart} $charts {
        set f [open [file join $benchdir $name] w]
        puts -nonewline $f $chart
        close $f
    }
    set readme [file join $benchdir README.md]
    set f [open $readme r]
    set doc [read $f]
    close $f
    set begin "<!-- results begin -->"
    set end "<!-- results end -->"
    set a [string first $begin $doc]
    set b [string first $end $doc]
    if {$a >= 0 && $b > $a} {
        set doc [string replace $doc $a [expr {$b + [string length $end] - 1}] \
                "$begin\n$section\n$end"]
        set f [open $readme w]
        puts -nonewline $f $doc
        close $f
    }
}
file delete -force $tmp

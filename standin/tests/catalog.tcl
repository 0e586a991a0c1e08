# catalog.tcl --
#
#	kestrin-standin's catalog as clients read it: set fmtonly and
#	FreeTDS's freebcp (which describes a table with it before copying),
#	names qualified by another database, the system tables and the
#	catalog procedures through bsqldb, and tdbc::odbc's tables, columns,
#	primarykeys and foreignkeys, which FreeTDS's ODBC driver turns into
#	RPCs of sp_tables, sp_columns, sp_pkeys and sp_fkeys.
#
#	Usage: tclsh catalog.tcl PATH-TO-KESTRIN-STANDIN

package require tcltest 2.5
namespace import ::tcltest::*

set standin [lindex $argv 0]
set argv {}
unset -nocomplain env(TDSVER) env(LD_PRELOAD)

source [file join [file dirname [info script]] launch.tcl]
# No freetds.conf section may shadow the server's name or address.
set env(FREETDSCONF) [file join $dir no-such.conf]
set env(SYBASE) $dir
launch_standin $standin --interfaces [file join $dir interfaces] --name STANDIN

# bsqldb --
#	Runs bsqldb over a script; returns its exit code and output.
proc bsqldb {script args} {
    global dir password
    set in [makeFile $script bsqldb-[incr ::nfile].sql $dir]
    set code [catch {exec timeout 60 bsqldb -S STANDIN -U sa -P $password \
            -i $in {*}$args 2>@1} out]
    list $code $out
}

# rows --
#	The rows a script selects, as bsqldb prints them without headers,
#	with `|` between columns; the exit code first.
proc rows {script} {
    lassign [bsqldb $script -q -t "\t"] code out
    set lines {}
    foreach l [split $out \n] {
        lappend lines [string map {\t |} [string trimright $l]]
    }
    list $code $lines
}

# freebcp --
#	Runs freebcp on `object` in direction `dir` with file `file`, in
#	character mode, under a time limit: a client left spinning is killed
#	and answers 124. Returns the exit code and the output.
proc freebcp {object dir file args} {
    global password
    set code [catch {exec timeout 60 freebcp $object $dir $file -S STANDIN \
            -U sa -P $password -c {*}$args 2>@1} out]
    if {$code} {
        set code [lindex $::errorCode 2]
    }
    list $code $out
}

proc slurp {path} {
    set f [open $path r]
    set data [read $f]
    close $f
    return $data
}

lassign [bsqldb {
    create table ct_people (id int primary key, name varchar(20) null,
        amt money null)
    insert ct_people values (1, 'ann', 1.5)
    insert ct_people values (2, null, 2.25)
    create table ct_orders (oid int, person int null references ct_people(id),
        note text null, constraint ct_orders_u unique (oid))
    create index ct_orders_person on ct_orders (person)
    create database ct_other
    go
    create table ct_other..crew (id int, name varchar(20) null)
    insert ct_other..crew values (1, 'cat')
    insert ct_other.dbo.crew values (2, 'dog')
    go
}] code out
if {$code} {
    puts stderr "set-up failed: $out"
    exit 1
}

# --- set fmtonly and bulk copy --------------------------------------------

test catalog-1.1 {set fmtonly on: the column description and no rows} -body {
    lassign [bsqldb {
        set fmtonly on select id, name from ct_people set fmtonly off
        select count(*) from ct_people
        go
    } -t "\t"] code out
    list $code [regexp {id\tname} $out] [regexp {ann} $out] \
            [regexp {(^|\n)2(\n|$)} $out]
} -result {0 1 0 1}

test catalog-1.2 {set fmtonly on: changes are not made} -body {
    rows {
        set fmtonly on
        insert ct_people values (9, 'nine', 9)
        update ct_people set name = 'x'
        delete ct_people
        set fmtonly off
        select id, name from ct_people order by id
        go
    }
} -result {0 {1|ann 2|NULL}}

test catalog-1.3 {freebcp out and queryout copy the rows, never hang} -body {
    set out [file join $dir people.bcp]
    set q [file join $dir query.bcp]
    list [lindex [freebcp ct_people out $out] 0] [slurp $out] \
            [lindex [freebcp "select name, 'x' + name, id * 2.5 from\
                    ct_people where id = 1" queryout $q] 0] [slurp $q]
} -cleanup {
    file delete $out $q
} -result "0 {1\tann\t1.5000\n2\t\t2.2500\n} 0 {ann\txann\t2.5\n}"

# Each case: a table, the rows put in it, and freebcp's options: the rows
# go out to a file, in to an empty copy of the table, and out again. Wide
# rows put variable columns past byte 255 of the row (the offset table's
# high bytes); NULLs at the end of a row are left out of it.
set wide [list "('[string repeat a 200]', '[string repeat b 199]', 5,\
        '[string repeat d 150]', 0x0102ff, '[string repeat t 3000]', 0x00ff)" \
        "(null, 'x', null, null, null, null, null)" \
        "('', null, 7, 'last', null, 'z', null)"]
foreach {n columns rows options} {
    1 {id int, name varchar(20) null, amt money null, d datetime null,
       n numeric(10,2) null, f float null, c char(3), b bit, t text null,
       sm smallint null, ti tinyint, b2 bit, big bigint null, r real null,
       sd smalldatetime null, vb varbinary(8) null, sa smallmoney null}
      {{(1, 'one', 1.5, '2024-02-29 13:45:30.500', -12.34, 2.5, 'ab', 1,
        'text one', -5, 7, 0, 9000000000, 0.5, '2024-02-29 13:45', 0x01ff,
        -2.5)}
       {(2, null, -2.25, null, null, null, 'x', 0, null, null, 0, 1, null,
        null, null, null, null)}
       {(3, 'three', 922337203685.4775, '1900-01-01', 99999999.99, -1e10,
        'xyz', 1, '', 32767, 255, 1, -1, null, null, 0x00, 214748.3647)}}
      {}
    2 {a varchar(200) null, b varchar(200) null, c int null,
       d varchar(200) null, e varbinary(100) null, t text null,
       im image null}
      wide
      {}
    3 {id int, v varchar(10) null}
      {{(1, 'a')} {(2, null)} {(3, 'c')}}
      {-b 1}
} {
    if {$rows eq "wide"} {
        set rows $wide
    }
    test catalog-1.4.$n "freebcp in copies the rows freebcp out wrote: $n" \
            -setup {
        set script "create table ct_bcp$n ($columns)\n"
        append script "create table ct_bcp${n}_copy ($columns)\n"
        foreach r $rows {
            append script "insert ct_bcp$n values $r\n"
        }
        bsqldb "$script\ngo\n"
    } -body {
        set out [file join $dir out$n.bcp]
        set back [file join $dir back$n.bcp]
        set codes [list [lindex [freebcp ct_bcp$n out $out] 0]]
        lassign [freebcp ct_bcp${n}_copy in $out {*}$options] code said
        lappend codes $code [regexp {([0-9]+) rows copied} $said -> copied] \
                $copied
        lappend codes [lindex [freebcp ct_bcp${n}_copy out $back] 0]
        list {*}$codes [expr {[slurp $out] eq [slurp $back]}]
    } -cleanup {
        bsqldb "drop table ct_bcp$n, ct_bcp${n}_copy\ngo\n"
        file delete $out $back
    } -result {0 0 1 3 0 1}
}

test catalog-1.5 {freebcp in: a duplicate key fails the batch, nothing is\
        copied} -body {
    set in [makeFile "1\tdup\t1.0000\n7\tnew\t2.0000\n" dup.bcp $dir]
    lassign [freebcp ct_people in $in] code out
    list [regexp {Msg 2601,} $out] \
            [lindex [rows "select count(*) from ct_people\ngo\n"] 1]
} -result {1 2}

test catalog-1.6 {freebcp in of a missing table fails at once with 208} -body {
    set in [makeFile "1\n" one.bcp $dir]
    lassign [freebcp ct_nothere in $in] code out
    list $code [regexp {Msg 208,} $out]
} -result {1 1}

test catalog-1.7 {insert bulk of a missing table: 208, and the connection\
        goes on} -body {
    lassign [bsqldb "insert bulk ct_nothere\ngo\nselect 5\ngo\n" -q] code out
    list $code [regexp {Msg 208,} $out]
} -result {1 1}

# --- names qualified by a database ----------------------------------------

# Each case: a batch run from master, and the rows it selects.
foreach {n script result} {
    1 {select id, name from ct_other..crew order by id}
      {1|cat 2|dog}
    2 {select name from ct_other.dbo.crew where id = 2}
      {dog}
    3 {select object_id('ct_other..crew') - object_id('ct_other.dbo.crew'),
           object_id('crew'), object_id('nodb..crew'),
           object_id('master..ct_people') - object_id('ct_people')}
      {0|NULL|NULL|0}
    4 {update ct_other..crew set name = 'cow' where id = 2
       delete ct_other.dbo.crew where id = 1
       insert ct_other..crew (id, name) values (3, 'emu')
       select id, name from ct_other..crew order by id}
      {2|cow 3|emu}
    5 {select c.name, o.id from ct_other..crew c, master..ct_people o
       where c.id = o.id + 1 order by c.id}
      {cow|1 emu|2}
    6 {select name from ct_other..sysobjects where type = 'U'}
      {crew}
    7 {exec ct_other..sp_tables @table_type = "'TABLE'"}
      {ct_other|dbo|crew|TABLE|NULL}
    8 {exec ct_other.dbo.sp_columns crew, @column_name = 'name'}
      {ct_other|dbo|crew|name|12|varchar|20|20|NULL|NULL|1|NULL|NULL|12|NULL|20|2|YES}
    9 {exec master..sp_pkeys ct_people}
      {master|dbo|ct_people|id|1|ct_people_pk}
    14 {create table #ct_tmp (a int)
       select object_id('tempdb..#ct_tmp') - object_id('#ct_tmp'),
           object_id('#ct_none')}
      {0|NULL}
    10 {exec ct_other..sp_help crew}
      {{crew|dbo|user table} id|int|4|NULL|NULL|0|NULL|NULL|NULL|0
       name|varchar|20|NULL|NULL|1|NULL|NULL|NULL|0}
} {
    test catalog-2.$n "db..name and db.owner.name reach another database: $n" \
            -body {rows "$script\ngo\n"} -result [list 0 [list {*}$result]]
}

test catalog-2.11 {an unknown database's table is not found (208)} -body {
    lassign [bsqldb "select * from nodb..crew\ngo\n"] code out
    list $code [regexp {Msg 208,} $out]
} -result {1 1}

test catalog-2.12 {freebcp out of db..table} -body {
    set out [file join $dir crew.bcp]
    list [lindex [freebcp ct_other..crew out $out] 0] [slurp $out]
} -result "0 {2\tcow\n3\temu\n}"

test catalog-2.13 {freebcp in to db..table and db.owner.table} -body {
    set in [file join $dir crew.bcp]
    list [lindex [freebcp ct_other..crew in $in] 0] \
            [lindex [freebcp ct_other.dbo.crew in $in] 0] \
            [lindex [rows "select id, name from ct_other..crew order by id\ngo\n"] 1]
} -cleanup {
    file delete $in
} -result {0 0 {2|cow 2|cow 2|cow 3|emu 3|emu 3|emu}}

# --- system tables and catalog procedures through bsqldb ------------------

foreach {n script result} {
    1 {select o.name, o.type from sysobjects o
       where o.name like 'ct\_%' escape '\' or o.type = 'S' order by o.name}
      {{ct_orders|U} {ct_people|U} {syscolumns|S} {sysindexes|S}
       {sysobjects|S} {sysreferences|S} {systypes|S} {sysusers|S}}
    2 {select c.name, c.colid, c.type, c.usertype, c.length, c.status
       from syscolumns c where c.id = object_id('ct_people') order by c.colid}
      {id|1|56|7|4|0 name|2|39|2|20|8 amt|3|110|11|8|8}
    3 {select t.name, t.usertype, t.type, t.length from systypes t
       where t.name in ('int', 'varchar', 'money', 'text') order by t.usertype}
      {varchar|2|39|255 int|7|56|4 money|11|60|8 text|19|35|16}
    4 {select name, uid from sysusers order by uid}
      {public|0 dbo|1 guest|2}
    5 {select name, indid, keycnt, status, index_col('ct_orders', indid, 1)
       from sysindexes where id = object_id('ct_orders') order by indid}
      {ct_orders|0|0|0|NULL ct_orders_person|2|1|0|person
       sqlite_autoindex_ct_orders_1|3|1|2|oid}
    6 {select indid, keycnt, status, index_col('ct_people', 1, 1),
       index_col('ct_people', 1, 2) from sysindexes
       where id = object_id('ct_people')}
      {1|1|2066|id|NULL}
    7 {select keycnt, fokey1, refkey1, fokey2,
       tableid - object_id('ct_orders'), reftabid - object_id('ct_people')
       from sysreferences}
      {1|2|1|NULL|0|0}
    8 {exec sp_tables 'ct_%'}
      {master|dbo|ct_orders|TABLE|NULL master|dbo|ct_people|TABLE|NULL}
    9 {sp_tables @table_type = "'SYSTEM TABLE'", @table_name = 'sysu%'}
      {master|dbo|sysusers|SYSTEM\ TABLE|NULL}
    10 {exec sp_columns ct_people}
      {master|dbo|ct_people|id|4|int|10|4|0|10|0|NULL|NULL|4|NULL|NULL|1|NO
       master|dbo|ct_people|name|12|varchar|20|20|NULL|NULL|1|NULL|NULL|12|NULL|20|2|YES
       master|dbo|ct_people|amt|3|money|19|21|4|10|1|NULL|NULL|3|NULL|NULL|3|YES}
    11 {exec sp_columns @table_name = 'ct_orders', @column_name = 'note'}
      {master|dbo|ct_orders|note|-1|text|2147483647|2147483647|NULL|NULL|1|NULL|NULL|-1|NULL|2147483647|3|YES}
    12 {exec sp_pkeys ct_people}
      {master|dbo|ct_people|id|1|ct_people_pk}
    13 {exec sp_fkeys @pktable_name = 'ct_people'}
      {master|dbo|ct_people|id|master|dbo|ct_orders|person|1|1|1|ct_orders_fk1|ct_people_pk|7}
    14 {exec sp_datatype_info 4}
      {int|4|10|NULL|NULL|NULL|1|0|3|0|0|0|int|0|0|4|NULL|10|NULL}
    15 {exec sp_help ct_people}
      {ct_people|dbo|user\ table id|int|4|NULL|NULL|0|NULL|NULL|NULL|0
       name|varchar|20|NULL|NULL|1|NULL|NULL|NULL|0
       amt|money|8|NULL|NULL|1|NULL|NULL|NULL|0}
} {
    test catalog-3.$n "system tables and catalog procedures: $n" \
            -body {rows "$script\ngo\n"} -result [list 0 [list {*}$result]]
}

test catalog-3.16 {sp_help lists objects; sp_who shows this session} -body {
    lassign [rows "sp_help\ngo\nsp_who\ngo\n"] code lines
    list $code [lsearch -inline $lines {ct_people|*}] \
            [regexp {^0\|[0-9]+\|running\|sa\|sa\|\|0\|master\|} \
                    [lindex $lines end]]
} -result {0 {ct_people|dbo|user table} 1}

test catalog-3.17 {sp_help of an unknown object: 17461 and status 1} -body {
    lassign [bsqldb "declare @r int exec @r = sp_help nothere select @r\ngo\n"] \
            code out
    list [regexp {Msg 17461, Level 16.*Object does not exist in this\
            database\.} $out]
} -result {1}

test catalog-3.18 {the system tables are read-only} -body {
    lassign [bsqldb "delete sysobjects\ngo\n"] code out
    list $code [regexp {Msg [0-9]+, Level 16} $out]
} -result {1 1}

# --- tdbc::odbc's catalog methods -----------------------------------------

package require tdbc::odbc
tdbc::odbc::connection create db "Driver=FreeTDS;Server=$host;Port=$port;\
        TDS_Version=5.0;UID=sa;PWD=$password"

test catalog-4.1 {tdbc::odbc: tables, all and by pattern} -body {
    set all [db tables]
    list [dict get $all ct_people TABLE_TYPE] \
            [dict get $all sysobjects TABLE_TYPE] [dict keys [db tables ct_%]]
} -result {TABLE {SYSTEM TABLE} {ct_orders ct_people}}

test catalog-4.2 {tdbc::odbc: columns with tdbc's type, precision, scale and\
        nullable} -body {
    set out {}
    dict for {name col} [db columns ct_people] {
        lappend out [list $name [dict get $col type] \
                [dict get $col precision] [dict get $col nullable] \
                [expr {[dict exists $col scale] ? [dict get $col scale] : ""}]]
    }
    set out
} -result {{id integer 10 0 0} {name varchar 20 1 {}} {amt decimal 19 1 4}}

test catalog-4.3 {tdbc::odbc: primarykeys} -body {
    db primarykeys ct_people
} -result {{tableCatalog master tableSchema dbo tableName ct_people\
columnName id ordinalPosition 1 constraintName ct_people_pk}}

test catalog-4.4 {tdbc::odbc: foreignkeys -primary and -foreign} -body {
    set keys [db foreignkeys -primary ct_people]
    list [llength $keys] [dict get [lindex $keys 0] foreignTable] \
            [dict get [lindex $keys 0] foreignColumn] \
            [dict get [lindex $keys 0] primaryColumn] \
            [dict get [lindex $keys 0] foreignConstraintName] \
            [llength [db foreignkeys -foreign ct_orders]] \
            [llength [db foreignkeys -foreign ct_people]]
} -result {1 ct_orders person id ct_orders_fk1 1 0}

test catalog-4.5 {sp_who lists every open connection} -body {
    set mine [lindex [db allrows -as lists {select @@spid}] 0 0]
    lassign [rows "sp_who\ngo\n"] code lines
    list $code [llength $lines] \
            [lsearch -inline $lines "0|$mine|sleeping|sa|sa||0|master|*"] \
            [llength [lsearch -all $lines {0|*|running|sa|sa||0|master|*}]]
} -match glob -result {0 2 {0|*|sleeping|sa|sa||0|master|tempdb|AWAITING\
COMMAND|0} 1}

db close

# --- end ------------------------------------------------------------------

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]

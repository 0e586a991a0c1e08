# wide_table.tcl --
#
#	The ten-column table of the row-loop templates: bench_wide, one
#	column of each type a fetch converts, 1000 varied rows doubled by the
#	server itself up to the row count. Numbers are sent as numbers, as a
#	server converts no text to a number implicitly.

proc load_wide_rows {h total} {
    kessql $h {create table bench_wide (id int, name varchar(30),
            amount float, price money, stamp datetime, code char(10),
            qty numeric(10,2), small smallint, tiny tinyint, flag bit)}
    set months {Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec}
    set batch {}
    for {set i 1} {$i <= 1000} {incr i} {
        set hour [expr {$i % 24}]
        set stamp [format "%s %d %d %d:%02d:%02d:%03d%s" \
                [lindex $months [expr {$i % 12}]] [expr {$i % 28 + 1}] \
                [expr {1990 + $i % 40}] [expr {($hour + 11) % 12 + 1}] \
                [expr {$i * 7 % 60}] [expr {$i * 13 % 60}] \
                [expr {$i * 37 % 1000}] [expr {$hour < 12 ? "AM" : "PM"}]]
        append batch [format "insert bench_wide values (%d,\
                'name-%d-%s', %s, %s, '%s', 'c%d', %.2f, %d, %d, %d)\n" \
                $i $i [string repeat x [expr {$i % 17}]] \
                [expr {$i * 0.37}] [expr {$i * 1.0101}] $stamp \
                [expr {$i % 997}] [expr {($i % 2 ? -1 : 1) * $i * 3.07}] \
                [expr {$i * 31 % 65536 - 32768}] [expr {$i % 256}] \
                [expr {$i % 3 == 0}]]
    }
    kessql $h $batch
    for {set have 1000} {$have < $total} {incr have $add} {
        set add [expr {min($have, $total - $have)}]
        kessql $h "insert bench_wide select id + $have,\
                'r' || (id + $have) || substr(name, 5), amount * 1.5 + $have,\
                price + $have, stamp, code, qty, small, tiny, flag\
                from bench_wide where id <= $add"
    }
    kessql $h {select count(*) from bench_wide}
    return [lindex [kesnext $h] 0]
}

# text_memory.tcl --
#
#	Peak resident memory of text and image transfers. keswritetext must
#	stay flat however large the file; kesreadtext cannot, because
#	FreeTDS holds each whole value in its row buffer, so its peak is put
#	beside that of a plain DB-Library program reading the same value.
#	Each transfer runs in a fresh process, whose VmHWM is read before and
#	after it.
#
#	tclsh text_memory.tcl ?size_mib ...?
#
#	Environment: KESTRIN_LIBRARY (the extension), KESTRIN_STANDIN (the
#	stand-in server), TEXT_MEMORY_READER (the C program). Default sizes:
#	1 and 256 MiB.

set self [file normalize [info script]]

# status_kib --
#
#	One "Name: N kB" field of this process's /proc status.
proc status_kib {name} {
    set f [open /proc/self/status r]
    set text [read $f]
    close $f
    regexp -line "^$name:\\s+(\\d+)" $text -> value
    return $value
}

# The child: one transfer, then "baseline_kib B peak_kib P result R".
if {[lindex $argv 0] eq "child"} {
    lassign $argv - mode user password server ifile file size
    load $::env(KESTRIN_LIBRARY)
    set h [kesconnect $user $password $server text_memory $ifile]
    if {$mode eq "write"} {
        kessql $h {select img from bench_blob where id = 1}
        set base [status_kib VmHWM]
        set result [keswritetext $h bench_blob.img 1 $file -nolog]
    } else {
        set kesmsg(maxtext) $size
        set base [status_kib VmHWM]
        kessql $h {select img from bench_blob where id = 1}
        set result [kesreadtext $h $file]
    }
    puts "baseline_kib $base peak_kib [status_kib VmHWM] result $result"
    kesclose $h
    exit 0
}

set sizes [expr {[llength $argv] ? $argv : {1 256}}]
set dir [file normalize [file join [pwd] text-memory-tmp]]
file delete -force $dir
file mkdir $dir

package require tcltest 2.5
::tcltest::configure -tmpdir $dir
source [file join [file dirname $self] .. tests common.tcl]

# random_file --
#
#	A file of `mib` MiB of random bytes, made without holding it whole.
proc random_file {path mib} {
    set in [open /dev/urandom rb]
    set out [open $path wb]
    for {set i 0} {$i < $mib} {incr i} {
        puts -nonewline $out [read $in 1048576]
    }
    close $in
    close $out
    return $path
}

proc child {mode file size} {
    set line [exec [info nameofexecutable] $::self child $mode \
        $::standin::user $::standin::password $::standin::name \
        $::standin::ifile $file $size 2>@ stderr]
    return [dict create {*}$line]
}

proc same_file {a b} {
    expr {[catch {exec cmp -s $a $b}] == 0}
}

# The stand-in must not outlive a failed run.
try {
    set h [open_test_handle]
    kessql $h {create table bench_blob (id int, img image null)}
    kessql $h {insert bench_blob values (1, 0x00)}

    puts [format "%-34s %10s %10s %10s %s" transfer size_mib base_kib \
        growth_kib result]
    foreach mib $sizes {
        set bytes [expr {$mib * 1048576}]
        set in [random_file [file join $dir in-$mib.bin] $mib]

        set w [child write $in $bytes]
        puts [format "%-34s %10d %10d %10d %s" "keswritetext" $mib \
            [dict get $w baseline_kib] \
            [expr {[dict get $w peak_kib] - [dict get $w baseline_kib]}] \
            [dict get $w result]]

        set out [file join $dir out-tcl-$mib.bin]
        set r [child read $out [expr {$bytes + 1}]]
        puts [format "%-34s %10d %10d %10d %s %s" "kesreadtext" $mib \
            [dict get $r baseline_kib] \
            [expr {[dict get $r peak_kib] - [dict get $r baseline_kib]}] \
            [dict get $r result] [expr {[same_file $in $out] ? "same" : "DIFFERENT"}]]

        set out [file join $dir out-c-$mib.bin]
        set c [dict create {*}[exec $::env(TEXT_MEMORY_READER) \
            $::standin::user $::standin::password $::standin::name \
            $::standin::ifile [expr {$bytes + 1}] \
            {select img from bench_blob where id = 1} $out 2>@ stderr]]
        puts [format "%-34s %10d %10d %10d %s %s" "C program, dbreadtext" $mib \
            [dict get $c baseline_kib] \
            [expr {[dict get $c peak_kib] - [dict get $c baseline_kib]}] \
            [dict get $c bytes] [expr {[same_file $in $out] ? "same" : "DIFFERENT"}]]

        file delete $in [file join $dir out-tcl-$mib.bin] $out
    }

} finally {
    close_all_handles
    standin::stop
}
file delete -force $dir

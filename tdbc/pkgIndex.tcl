package ifneeded tdbc::kestrin 1.0 [list source [file join $dir tdbc_kestrin.tcl]]

# all.tcl --
#
#	Runs the extension's test files with tcltest; exits non-zero when a
#	test fails or a file errors.

package require tcltest 2.5
namespace import ::tcltest::*

configure -testdir [file dirname [file normalize [info script]]]
configure {*}$argv
exit [runAllTests]

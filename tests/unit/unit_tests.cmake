# The GoogleTest programs of the extension's pure code, each linked with the
# extension sources it tests and registered as a test of its own name.
#
#   rules_test         the leading-integer and keyword-prefix rules
#   parse_column_test  parse_column at the edges a server cannot reach:
#                      values longer than the conversion buffer, types
#                      DB-Library cannot convert, a missing connection (the
#                      test file stands in for the core functions it uses)
#   convert_diff_test  parse_column's own conversions against dbconvert,
#                      snprintf and Tcl_AppendElement, no server

# The programs link Tcl itself, so with a Tcl 9 configured each is built
# a second time against it, as tcl9-NAME, labelled as the Tcl suites are.
function(kestrin_unit_test_for name target label tcl_include tcl_library)
    add_executable(${target} tests/unit/${name}.cpp ${ARGN})
    target_include_directories(${target} PRIVATE
        ${CMAKE_SOURCE_DIR}/include ${tcl_include} ${SYBDB_INCLUDE_DIR})
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    target_link_libraries(${target} PRIVATE GTest::gtest_main
        ${tcl_library} ${SYBDB_LIBRARY})
    kestrin_sanitize(${target})
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()

function(kestrin_unit_test name)
    kestrin_unit_test_for(${name} ${name} tcl8.6
        ${TCL_INCLUDE_PATH} ${TCL_LIBRARY} ${ARGN})
    if(KESTRIN_TCL9_PREFIX)
        kestrin_unit_test_for(${name} tcl9-${name} tcl9.0
            ${KESTRIN_TCL9_INCLUDE_PATH} ${KESTRIN_TCL9_LIBRARY} ${ARGN})
    endif()
endfunction()

kestrin_unit_test(rules_test src/core/rules.cpp)
kestrin_unit_test(parse_column_test
    src/convert/parse_column.cpp src/core/rules.cpp src/core/kesmsg_cache.cpp)
kestrin_unit_test(convert_diff_test
    src/convert/parse_column.cpp src/core/rules.cpp src/core/kesmsg_cache.cpp)

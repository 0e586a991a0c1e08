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

function(kestrin_unit_test name)
    add_executable(${name} tests/unit/${name}.cpp ${ARGN})
    target_include_directories(${name} PRIVATE
        ${CMAKE_SOURCE_DIR}/include ${TCL_INCLUDE_PATH} ${SYBDB_INCLUDE_DIR})
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    target_link_libraries(${name} PRIVATE GTest::gtest_main
        ${TCL_LIBRARY} ${SYBDB_LIBRARY})
    if(KESTRIN_SANITIZE)
        target_compile_options(${name} PRIVATE
            -fsanitize=address,undefined -fno-omit-frame-pointer
            -fno-sanitize-recover=all)
        target_link_options(${name} PRIVATE -fsanitize=address,undefined)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

kestrin_unit_test(rules_test src/core/rules.cpp)
kestrin_unit_test(parse_column_test
    src/convert/parse_column.cpp src/core/rules.cpp)
kestrin_unit_test(convert_diff_test
    src/convert/parse_column.cpp src/core/rules.cpp)

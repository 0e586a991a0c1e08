# Unit tests of parse_column at the edges a server cannot reach: values
# longer than the conversion buffer, types DB-Library cannot convert, a
# missing connection. Built with the full Tcl library and DB-Library;
# the test file stands in for the few core functions parse_column uses.
add_executable(parse_column_test tests/unit/parse_column_test.cpp
    src/convert/parse_column.cpp src/core/rules.cpp)
target_include_directories(parse_column_test PRIVATE
    ${CMAKE_SOURCE_DIR}/include ${TCL_INCLUDE_PATH} ${SYBDB_INCLUDE_DIR})
target_compile_options(parse_column_test PRIVATE -Wall -Wextra)
target_link_libraries(parse_column_test PRIVATE GTest::gtest_main
    ${TCL_LIBRARY} ${SYBDB_LIBRARY})
if(KESTRIN_SANITIZE)
    target_compile_options(parse_column_test PRIVATE
        -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(parse_column_test PRIVATE -fsanitize=address,undefined)
endif()
add_test(NAME parse_column_test COMMAND parse_column_test)

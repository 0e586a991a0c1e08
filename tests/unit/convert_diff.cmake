# The differential test of parse_column's own conversions against
# dbconvert, snprintf and Tcl_AppendElement; no server. Built with the
# full Tcl library and DB-Library, like parse_column_test.
add_executable(convert_diff_test tests/unit/convert_diff_test.cpp
    src/convert/parse_column.cpp src/core/rules.cpp)
target_include_directories(convert_diff_test PRIVATE
    ${CMAKE_SOURCE_DIR}/include ${TCL_INCLUDE_PATH} ${SYBDB_INCLUDE_DIR})
target_compile_options(convert_diff_test PRIVATE -Wall -Wextra)
target_link_libraries(convert_diff_test PRIVATE GTest::gtest_main
    ${TCL_LIBRARY} ${SYBDB_LIBRARY})
if(KESTRIN_SANITIZE)
    target_compile_options(convert_diff_test PRIVATE
        -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(convert_diff_test PRIVATE -fsanitize=address,undefined)
endif()
add_test(NAME convert_diff_test COMMAND convert_diff_test)

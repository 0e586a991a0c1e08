# standin_stream.cmake --
#
#	The streaming benchmark of kestrin-standin: standin_stream, a plain
#	DB-Library client, and bench_standin_stream (TDS 5.0) and
#	bench_standin_stream_mssql (TDS 7.4), which run it against a private
#	stand-in of either family (not part of the tests).
#	STANDIN_STREAM_ROWS is the size of the table.

add_executable(standin_stream ${CMAKE_SOURCE_DIR}/bench/standin_stream.c)
target_include_directories(standin_stream PRIVATE ${SYBDB_INCLUDE_DIR})
target_compile_options(standin_stream PRIVATE -Wall -Wextra)
target_link_libraries(standin_stream PRIVATE ${SYBDB_LIBRARY})

set(STANDIN_STREAM_ROWS 1000000 CACHE STRING "Rows for bench_standin_stream")
add_custom_target(bench_standin_stream
    COMMAND sh ${CMAKE_SOURCE_DIR}/bench/standin_stream.sh
        $<TARGET_FILE:kestrin-standin> $<TARGET_FILE:standin_stream>
        ${STANDIN_STREAM_ROWS} sybase
    DEPENDS kestrin-standin standin_stream
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    USES_TERMINAL
    VERBATIM)
add_custom_target(bench_standin_stream_mssql
    COMMAND sh ${CMAKE_SOURCE_DIR}/bench/standin_stream.sh
        $<TARGET_FILE:kestrin-standin> $<TARGET_FILE:standin_stream>
        ${STANDIN_STREAM_ROWS} mssql
    DEPENDS kestrin-standin standin_stream
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    USES_TERMINAL
    VERBATIM)

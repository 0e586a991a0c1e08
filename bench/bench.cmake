# bench.cmake --
#
#	The programs of the side-by-side benchmark (make bench, not part of
#	the tests): the plain DB-Library row client, the text transfer
#	client, the message client and the CPU-time wrapper that
#	bench/run.tcl drives.

find_library(BENCH_Z_LIBRARY z REQUIRED)

add_executable(fetch_dblib ${CMAKE_SOURCE_DIR}/bench/fetch_dblib.c)
target_include_directories(fetch_dblib PRIVATE ${SYBDB_INCLUDE_DIR})
target_compile_options(fetch_dblib PRIVATE -O2 -Wall -Wextra)
target_link_libraries(fetch_dblib PRIVATE ${SYBDB_LIBRARY} ${BENCH_Z_LIBRARY})

add_executable(text_transfer ${CMAKE_SOURCE_DIR}/bench/text_transfer.c)
target_include_directories(text_transfer PRIVATE ${SYBDB_INCLUDE_DIR})
target_compile_options(text_transfer PRIVATE -O2 -Wall -Wextra)
target_link_libraries(text_transfer PRIVATE ${SYBDB_LIBRARY})

add_executable(messages ${CMAKE_SOURCE_DIR}/bench/messages.c)
target_include_directories(messages PRIVATE ${SYBDB_INCLUDE_DIR})
target_compile_options(messages PRIVATE -O2 -Wall -Wextra)
target_link_libraries(messages PRIVATE ${SYBDB_LIBRARY})

add_executable(cpu_time ${CMAKE_SOURCE_DIR}/bench/cpu_time.c)
target_compile_options(cpu_time PRIVATE -O2 -Wall -Wextra)

add_custom_target(bench-programs
    DEPENDS kestrin25 kestrin-standin fetch_dblib text_transfer messages
        cpu_time)
if(TARGET tcl9kestrin25)
    add_dependencies(bench-programs tcl9kestrin25)
endif()

# text_memory.cmake --
#
#	The memory benchmark of keswritetext and kesreadtext: the plain
#	DB-Library reader it compares with, and bench_text_memory, which runs
#	bench/text_memory.tcl against a private stand-in (not part of the
#	tests). TEXT_MEMORY_SIZES lists the sizes in MiB.

add_executable(text_memory_read ${CMAKE_SOURCE_DIR}/bench/text_memory.c)
target_include_directories(text_memory_read PRIVATE ${SYBDB_INCLUDE_DIR})
target_compile_options(text_memory_read PRIVATE -Wall -Wextra)
target_link_libraries(text_memory_read PRIVATE ${SYBDB_LIBRARY})

set(TEXT_MEMORY_SIZES 1 256 CACHE STRING "Sizes in MiB for bench_text_memory")
add_custom_target(bench_text_memory
    COMMAND ${CMAKE_COMMAND} -E env
        KESTRIN_LIBRARY=$<TARGET_FILE:kestrin25>
        KESTRIN_STANDIN=$<TARGET_FILE:kestrin-standin>
        TEXT_MEMORY_READER=$<TARGET_FILE:text_memory_read>
        ${TCL_TCLSH} ${CMAKE_SOURCE_DIR}/bench/text_memory.tcl
        ${TEXT_MEMORY_SIZES}
    DEPENDS kestrin25 kestrin-standin text_memory_read
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    USES_TERMINAL
    VERBATIM)

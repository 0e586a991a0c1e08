# Memcheck runs of the Tcl test files against the extension as built (never
# the sanitizer build: valgrind and ASan do not mix). The normal build runs
# the files that exercise the most memory handling (row loop, conversion,
# text files) as valgrind-* tests; KESTRIN_VALGRIND_ALL, which
# `make check-valgrind` sets in a build of its own, runs every file.
option(KESTRIN_VALGRIND_ALL "Run every Tcl test file under valgrind" OFF)

if(NOT KESTRIN_SANITIZE)
    find_program(KESTRIN_VALGRIND valgrind REQUIRED)
    set(KESTRIN_VALGRIND_FILES kesnext_loop convert keswritetext kesreadtext)
    if(KESTRIN_VALGRIND_ALL)
        set(KESTRIN_VALGRIND_FILES)
        foreach(test_file ${KESTRIN_TEST_FILES})
            get_filename_component(test_name ${test_file} NAME_WE)
            list(APPEND KESTRIN_VALGRIND_FILES ${test_name})
        endforeach()
    endif()
    foreach(test_name ${KESTRIN_VALGRIND_FILES})
        add_test(NAME valgrind-${test_name}
            COMMAND ${CMAKE_SOURCE_DIR}/tests/valgrind/run.sh ${TCL_TCLSH}
                ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${test_name}
            WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
        set_tests_properties(valgrind-${test_name} PROPERTIES
            ENVIRONMENT "${KESTRIN_TEST_ENV}" LABELS valgrind TIMEOUT 900)
    endforeach()
endif()

# Helpers shared by the module, tool and test folders.

# Adds every direct subfolder of `parent` that has a CMakeLists.txt.
function(morun_add_subfolders parent)
    file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${parent}/*)
    foreach(child ${children})
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# morun_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS display ...])
# A GoogleTest executable registered with CTest. Tests labelled `display` need
# an X display (make test provides Xvfb). The working directory is the source
# tree, so tests can read Data/ and their fixtures by relative path.
function(morun_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    # Tests reach their shared fixtures (tests/...) and the internal headers of
    # the module they test by path from the repository root.
    target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${T_NAME} PRIVATE
        MORUN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MORUN_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

find_package(GTest REQUIRED)

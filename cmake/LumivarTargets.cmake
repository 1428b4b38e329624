# Build settings shared by every target of ours: warnings (as errors with LUMIVAR_WERROR),
# sanitizers, test helper.

# Off by default, so that a newer compiler's new warnings do not stop a user's build; the presets
# and CI turn it on, where a warning in our code must fail.
option(LUMIVAR_WERROR "Treat warnings in Lumivar's own code as errors" OFF)

set(LUMIVAR_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(LUMIVAR_WERROR)
    list(APPEND LUMIVAR_WARNINGS -Werror)
endif()
# GCC 12 at -O2 and above warns of an overlapping copy (-Wrestrict) inside libstdc++'s inlined
# std::string concatenation, as in "literal" + text, where no copy can overlap (GCC bug 105329,
# fixed in GCC 13). Off for GCC 12 only, so that the code stays written as it reads.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND LUMIVAR_WARNINGS -Wno-restrict)
endif()

# Applies our settings to one of our own targets (third-party code is never built with them):
# our warnings, and the repository root as where includes start ("platform/...",
# "shared/records/..."). A library hands the root on to what links it, as a usage requirement.
function(lumivar_defaults target)
    target_compile_options(${target} PRIVATE ${LUMIVAR_WARNINGS})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    else()
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    endif()
endfunction()

# Code that reads bytes from outside (the link's framing, the messages' records, H.264 streams,
# the SPS): every narrowing and every change of sign is written out, so that a length or an
# offset read from the wire cannot be cut short or turn negative unseen.
set(LUMIVAR_CONVERSION_WARNINGS -Wconversion -Wsign-conversion)
function(lumivar_parser_warnings target)
    target_compile_options(${target} PRIVATE ${LUMIVAR_CONVERSION_WARNINGS})
endfunction()

# lumivar_test(NAME name SOURCES a.cpp... LIBS lib... [LABELS label...] [RESOURCE_LOCK name]
#              [DEPENDS target...] [DEFINITIONS NAME=value...] [MAIN lib]
#              [ENVIRONMENT_MODIFICATION op...])
# One GoogleTest executable; each test case becomes a ctest test. Tests holding the same
# RESOURCE_LOCK never run at the same time. DEPENDS names what the test runs or loads (programs,
# plug-ins), built before it; DEFINITIONS are its compile definitions (their paths, mostly).
# MAIN is the library holding main() (GoogleTest's own unless given); ENVIRONMENT_MODIFICATION
# is ctest's property of that name. Nothing is made when BUILD_TESTING is off.
function(lumivar_test)
    if(NOT BUILD_TESTING)
        return()
    endif()
    cmake_parse_arguments(T "" "NAME;RESOURCE_LOCK;MAIN"
        "SOURCES;LIBS;LABELS;DEPENDS;DEFINITIONS;ENVIRONMENT_MODIFICATION" ${ARGN})
    if(NOT T_MAIN)
        set(T_MAIN GTest::gtest_main)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    lumivar_defaults(${T_NAME})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock ${T_MAIN})
    if(T_DEPENDS)
        add_dependencies(${T_NAME} ${T_DEPENDS})
    endif()
    if(T_DEFINITIONS)
        target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
    endif()
    # One label per test: a list would be split apart by the discovery script. The tsan preset
    # selects "threaded"; everything else is "unit".
    set(labels unit)
    if(T_LABELS)
        list(GET T_LABELS 0 labels)
    endif()
    set(properties LABELS "${labels}" ENVIRONMENT "LUMIVAR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(T_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    if(T_ENVIRONMENT_MODIFICATION)
        list(APPEND properties ENVIRONMENT_MODIFICATION "${T_ENVIRONMENT_MODIFICATION}")
    endif()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

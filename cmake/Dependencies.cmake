# Third-party libraries, all from Debian's packages.

# nlohmann/json and toml++ are header-only. The cross build must not see the
# host's /usr/include (glibc headers), so it gets a private folder holding
# just these two header trees.
set(header_only_root ${CMAKE_BINARY_DIR}/header-only)
foreach(dir nlohmann toml++)
    if(NOT EXISTS /usr/include/${dir})
        message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup")
    endif()
    file(MAKE_DIRECTORY ${header_only_root})
    file(CREATE_LINK /usr/include/${dir} ${header_only_root}/${dir} SYMBOLIC)
endforeach()
add_library(glintora_header_only INTERFACE)
target_include_directories(glintora_header_only SYSTEM INTERFACE ${header_only_root})
# Debian's toml++ package defaults to its shared library; the header-only
# form works the same on both platforms.
target_compile_definitions(glintora_header_only INTERFACE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0)

if(GLINTORA_BUILD_TESTS)
    if(CMAKE_CROSSCOMPILING)
        # No mingw GoogleTest package exists: build Debian's sources.
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    else()
        find_package(GTest REQUIRED)
    endif()
endif()

if(GLINTORA_BUILD_BENCHMARKS AND NOT CMAKE_CROSSCOMPILING)
    find_package(benchmark REQUIRED)
endif()

if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    find_package(Threads REQUIRED)
endif()

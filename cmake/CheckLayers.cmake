# Fails when a source file includes a header from a folder above its own.
# Run as: cmake -DSOURCE_DIR=<src> -P CheckLayers.cmake
#
# The portable core's layers run base <- media <- saving <- capture <- page;
# shell, window and export sit side by side above them: each includes the
# core and itself, never one another. The programs (app, tool) sit above
# everything.
#
# Each backend (linux, win) mirrors those folders with its own side of each
# subsystem, plus app/ for its program. A backend's folder may include the
# core's folders up to its own level and its own backend's folders up to that
# level; side by side folders only themselves; never the other backend.
set(layers base media saving capture page)
set(siblings shell window export)
set(backends linux win)

# rank_of(folder out): 0.. for the layers, the sibling level for siblings,
# -1 for anything else.
list(LENGTH layers sibling_rank)
function(rank_of folder out)
    list(FIND layers ${folder} index)
    if(index GREATER -1)
        set(${out} ${index} PARENT_SCOPE)
        return()
    endif()
    list(FIND siblings ${folder} index)
    if(index GREATER -1)
        set(${out} ${sibling_rank} PARENT_SCOPE)
        return()
    endif()
    set(${out} -1 PARENT_SCOPE)
endfunction()

# allowed(from to out): may a file in subsystem folder `from` include one in
# subsystem folder `to` (both core-named folders)?
function(allowed from to out)
    rank_of(${from} from_rank)
    rank_of(${to} to_rank)
    set(result FALSE)
    if(to_rank GREATER -1 AND NOT to_rank GREATER from_rank)
        list(FIND siblings ${to} to_sibling)
        if(to_sibling EQUAL -1 OR to STREQUAL from)
            set(result TRUE)
        endif()
    endif()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

set(violations "")

# check_file(file folder backend): folder is the subsystem the file serves,
# backend its platform ("" for the core).
function(check_file file folder backend)
    file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" top "${line}")
        list(FIND backends ${top} top_backend)
        if(top_backend GREATER -1)
            # An include of a backend's header: only from that backend, and
            # from a folder at or above the header's.
            string(REGEX REPLACE "^#include \"[a-z_]+/([a-z_]+)/.*" "\\1" target "${line}")
            if(NOT top STREQUAL backend OR target STREQUAL line)
                set(ok FALSE)
            elseif(folder STREQUAL "app")
                set(ok TRUE)
            else()
                allowed(${folder} ${target} ok)
            endif()
        elseif(folder STREQUAL "app")
            set(ok TRUE)
        else()
            allowed(${folder} ${top} ok)
        endif()
        if(NOT ok)
            list(APPEND violations "${file}: ${line}")
        endif()
    endforeach()
    set(violations ${violations} PARENT_SCOPE)
endfunction()

foreach(folder IN LISTS layers siblings)
    # A layer's own sub-folders (capture/audio) belong to its level.
    file(GLOB files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
         ${SOURCE_DIR}/${folder}/*/*.h ${SOURCE_DIR}/${folder}/*/*.cpp)
    foreach(file IN LISTS files)
        check_file(${file} ${folder} "")
    endforeach()
endforeach()

foreach(backend IN LISTS backends)
    # Every backend file sits in the folder of the subsystem it serves.
    file(GLOB loose ${SOURCE_DIR}/${backend}/*.h ${SOURCE_DIR}/${backend}/*.cpp)
    foreach(file IN LISTS loose)
        list(APPEND violations "${file}: not in a subsystem folder")
    endforeach()
    file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/${backend} ${SOURCE_DIR}/${backend}/*)
    foreach(folder IN LISTS folders)
        if(NOT IS_DIRECTORY ${SOURCE_DIR}/${backend}/${folder})
            continue()
        endif()
        rank_of(${folder} rank)
        if(rank EQUAL -1 AND NOT folder STREQUAL "app")
            list(APPEND violations "${SOURCE_DIR}/${backend}/${folder}: not a subsystem folder")
            continue()
        endif()
        file(GLOB files ${SOURCE_DIR}/${backend}/${folder}/*.h ${SOURCE_DIR}/${backend}/${folder}/*.cpp)
        foreach(file IN LISTS files)
            check_file(${file} ${folder} ${backend})
        endforeach()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n" text)
    message(FATAL_ERROR "includes from a lower layer into a higher one:\n${text}")
endif()
message(STATUS "layers: every include of the core and the backends runs downwards")

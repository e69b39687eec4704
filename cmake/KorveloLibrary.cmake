# korvelo_add_library(NAME [INTERFACE] [source...]) builds the library of the source folder it is
# called from and exports only that folder's headers, under the folder's name: a target that links
# NAME includes "<folder>/<header>.h", and a target that does not link it cannot, since src/ itself
# is on no include path. The folder is reached through a link in the build tree that holds nothing
# else.
function(korvelo_add_library name)
    cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
    set(root "${PROJECT_BINARY_DIR}/include/${name}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
    if(ARGV1 STREQUAL "INTERFACE")
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${root}")
        target_link_libraries(${name} INTERFACE korvelo_options)
    else()
        add_library(${name} STATIC ${ARGN})
        target_include_directories(${name} PUBLIC "${root}")
        target_link_libraries(${name} PUBLIC korvelo_options)
    endif()
endfunction()

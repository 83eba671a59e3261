# Each library shows the libraries above it only the headers it lists, under its own prefix:
#
#   qel_headers(qel_grid PREFIX grid
#     PUBLIC   DataGrid.h ShownRowsView.h ...
#     INTERNAL GridModel.h ...)
#
# makes "grid/DataGrid.h" includable by whatever links qel_grid, and "grid/GridModel.h" only by
# what links qel_grid_internals (the library's own tests). Nothing else of the folder is visible,
# and a library that is not linked is not visible at all, so an include that reaches up a layer
# or into another library's insides fails to compile instead of holding by habit.
#
# The include folders are made of one-line forwarding headers in the build tree, rewritten only
# when they change; a library's own sources still include their neighbours by plain file name.

function(qel_forwarding_headers dir prefix)
  set(wanted)
  foreach(header ${ARGN})
    get_filename_component(name ${header} NAME)
    get_filename_component(path ${header} ABSOLUTE)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "qel_headers: ${path} does not exist")
    endif()
    list(APPEND wanted ${dir}/${prefix}/${name})
    file(CONFIGURE OUTPUT ${dir}/${prefix}/${name} CONTENT "#include \"${path}\"\n")
  endforeach()
  # A header dropped from the list must stop being includable at once.
  file(GLOB_RECURSE present ${dir}/*)
  foreach(file ${present})
    if(NOT file IN_LIST wanted)
      file(REMOVE ${file})
    endif()
  endforeach()
endfunction()

function(qel_headers target)
  cmake_parse_arguments(H "" "PREFIX" "PUBLIC;INTERNAL" ${ARGN})
  if(NOT H_PREFIX)
    message(FATAL_ERROR "qel_headers(${target}): PREFIX is required")
  endif()
  set(public_dir ${CMAKE_BINARY_DIR}/include/${target})
  qel_forwarding_headers(${public_dir} ${H_PREFIX} ${H_PUBLIC})
  target_include_directories(${target} PUBLIC ${public_dir})
  if(H_INTERNAL)
    set(internal_dir ${CMAKE_BINARY_DIR}/include/${target}_internals)
    qel_forwarding_headers(${internal_dir} ${H_PREFIX} ${H_INTERNAL})
    add_library(${target}_internals INTERFACE)
    target_include_directories(${target}_internals INTERFACE ${internal_dir})
    target_link_libraries(${target}_internals INTERFACE ${target})
  endif()
endfunction()

# cnc_add_subfolders(): adds every direct subfolder holding a CMakeLists.txt,
# so parallel work on sibling folders never edits one shared list.
macro(cnc_add_subfolders)
  file(GLOB _cnc_subfolders LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_cnc_folder ${_cnc_subfolders})
    if(IS_DIRECTORY ${_cnc_folder} AND EXISTS ${_cnc_folder}/CMakeLists.txt)
      get_filename_component(_cnc_name ${_cnc_folder} NAME)
      if(NOT _cnc_name STREQUAL "support")
        add_subdirectory(${_cnc_name})
      endif()
    endif()
  endforeach()
endmacro()

# cnc_include_fragments(): includes every *.cmake file of the current folder
# (bench and fuzz targets, one fragment per subsystem).
macro(cnc_include_fragments)
  file(GLOB _cnc_fragments ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_cnc_fragment ${_cnc_fragments})
    include(${_cnc_fragment})
  endforeach()
endmacro()

# The program folder: every program, hosted library, client library, plug-in,
# note file, settings folder and translation of the suite, laid out as the
# programs expect, so they find each other by absolute path.
set(CNC_PROGRAM_DIR ${CMAKE_BINARY_DIR}/program)
file(MAKE_DIRECTORY ${CNC_PROGRAM_DIR} ${CNC_PROGRAM_DIR}/plugin)

# cnc_program(target): an executable or shared library built into the program folder.
function(cnc_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CNC_PROGRAM_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${CNC_PROGRAM_DIR}
    BUILD_RPATH "${CNC_PROGRAM_DIR}")
endfunction()

# cnc_program_plugin(target): a plug-in built into the program folder's plugin/.
function(cnc_program_plugin target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CNC_PROGRAM_DIR}/plugin
    BUILD_RPATH "${CNC_PROGRAM_DIR}")
endfunction()

# cnc_program_files(SUBDIR file...): data files copied into the program folder
# (SUBDIR "." for its top); copied again when they change.
function(cnc_program_files subdir)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    get_filename_component(name ${f} NAME)
    configure_file(${abs} ${CNC_PROGRAM_DIR}/${subdir}/${name} COPYONLY)
  endforeach()
endfunction()

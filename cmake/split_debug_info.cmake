# The product as a host developer receives it: stripped of its symbols and debug information, which go
# into a file of their own beside it, <library>.debug. The stripped library names that file in its GNU
# debug link (the file's name and checksum), where gdb, valgrind and addr2line look for its symbols.
# Sanitizer and fuzz builds keep everything in the library, from which their reports name the code.
#
#   kua_split_debug_info(<target>)
function(kua_split_debug_info target)
  if(KUA_SANITIZE OR KUA_FUZZ)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "kua_split_debug_info(${target}): this toolchain has no objcopy")
  endif()
  set(_library "$<TARGET_FILE:${target}>")
  set(_debug "$<TARGET_FILE:${target}>.debug")
  # The debug information is copied out first; then the library loses every symbol it does not need to
  # load (an ELF library keeps its dynamic symbols, a DLL its export table) and learns where they went.
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "${_library}" "${_debug}"
                     COMMAND "${CMAKE_OBJCOPY}" --strip-all "${_library}"
                     COMMAND "${CMAKE_OBJCOPY}" "--add-gnu-debuglink=${_debug}" "${_library}"
                     COMMENT "Stripping ${target}; its debug information goes to a .debug file beside it"
                     VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${_debug}")
endfunction()

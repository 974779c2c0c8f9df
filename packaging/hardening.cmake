# The hardening flags of dpkg-buildflags (stack protector, format checks,
# _FORTIFY_SOURCE, read-only relocations, immediate binding) for every
# target, as a Debian package build would compile and link them. They are
# the flags dpkg-buildflags gives with every hardening feature on and not
# with every one off; its other flags (-g -O2, prefix maps) are left to the
# build type.
#
# Included from the top-level CMakeLists.txt before any target, on Linux
# builds without sanitizers or fuzzing. _FORTIFY_SOURCE needs an optimising
# build, so a Debug build goes without them.
find_program(SIVRANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT SIVRANE_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: built without its hardening flags")
  return()
endif()

function(sivrane_dpkg_flags out variable features)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${features}
            ${SIVRANE_DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed (${status})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

function(sivrane_hardening_flags out variable)
  sivrane_dpkg_flags(with ${variable} +all)
  sivrane_dpkg_flags(without ${variable} -all)
  if(without)
    list(REMOVE_ITEM with ${without})
  endif()
  set(${out} ${with} PARENT_SCOPE)
endfunction()

sivrane_hardening_flags(SIVRANE_HARDENING_CPPFLAGS CPPFLAGS)
sivrane_hardening_flags(SIVRANE_HARDENING_CFLAGS CFLAGS)
sivrane_hardening_flags(SIVRANE_HARDENING_CXXFLAGS CXXFLAGS)
sivrane_hardening_flags(SIVRANE_HARDENING_LDFLAGS LDFLAGS)
list(JOIN SIVRANE_HARDENING_CXXFLAGS " " shown)
list(JOIN SIVRANE_HARDENING_LDFLAGS " " shown_link)
message(STATUS "Hardening flags of dpkg-buildflags: ${SIVRANE_HARDENING_CPPFLAGS} ${shown} "
               "${shown_link}")

set(optimised "$<NOT:$<CONFIG:Debug>>")
foreach(flag IN LISTS SIVRANE_HARDENING_CPPFLAGS)
  add_compile_options("$<${optimised}:${flag}>")
endforeach()
foreach(flag IN LISTS SIVRANE_HARDENING_CFLAGS)
  add_compile_options("$<$<AND:${optimised},$<COMPILE_LANGUAGE:C>>:${flag}>")
endforeach()
foreach(flag IN LISTS SIVRANE_HARDENING_CXXFLAGS)
  add_compile_options("$<$<AND:${optimised},$<COMPILE_LANGUAGE:CXX>>:${flag}>")
endforeach()
foreach(flag IN LISTS SIVRANE_HARDENING_LDFLAGS)
  add_link_options("$<${optimised}:${flag}>")
endforeach()

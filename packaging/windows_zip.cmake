# The Windows zip: Sivrane.exe, sivrane-batch.exe, the Shift-JIS Sivrane.ini,
# the readme お読みください.txt (Shift-JIS, CR LF) and the licence
# LICENSE.txt (CR LF), all at the top, so that the settings file lands next
# to the programs wherever it is unpacked. The programs go in stripped; with
# SIVRANE_WINDOWS_SYMBOLS their debugging information goes beside the zip,
# in Sivrane-VERSION-win32-symbols.zip (NAME.exe.debug, which gdb finds
# through the program's debug link when it lies next to it).
find_program(ICONV iconv REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
option(SIVRANE_WINDOWS_SYMBOLS "Keep the programs' symbols in a zip beside the Windows zip" ON)
if(NOT CMAKE_STRIP OR NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "the Windows zip needs strip and objcopy of the toolchain "
                      "(i686-w64-mingw32-strip, i686-w64-mingw32-objcopy)")
endif()

set(SIVRANE_WINDOWS_ZIP ${PROJECT_BINARY_DIR}/Sivrane-${PROJECT_VERSION}-win32.zip
    CACHE INTERNAL "The Windows zip")
set(readme_name "お読みください.txt")
# An ASCII name as long as the readme's in Shift-JIS (18 bytes); see
# zip_sjis_name.py.
set(readme_stand_in "readme-ja-sjis.txt")

set(stage ${CMAKE_CURRENT_BINARY_DIR}/zip)
set(symbols_stage ${CMAKE_CURRENT_BINARY_DIR}/symbols)
set(SIVRANE_WINDOWS_SYMBOLS_ZIP ${PROJECT_BINARY_DIR}/Sivrane-${PROJECT_VERSION}-win32-symbols.zip
    CACHE INTERNAL "The symbols of the Windows zip's programs")
set(settings ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Sivrane.ini)
set(readme_crlf ${CMAKE_CURRENT_BINARY_DIR}/windows-readme-crlf.txt)
set(zip ${SIVRANE_WINDOWS_ZIP})
# CR LF while still UTF-8, with the version written in; Shift-JIS at build
# time, as the settings file.
configure_file(windows-readme.txt ${readme_crlf} @ONLY NEWLINE_STYLE CRLF)
set(licence_crlf ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${licence_crlf} @ONLY NEWLINE_STYLE CRLF)

# Each program's debugging information into NAME.exe.debug, then the
# program stripped of it and of its symbols, with a link to that file.
set(strip_commands)
set(symbol_files)
foreach(program Sivrane.exe sivrane-batch.exe)
  if(SIVRANE_WINDOWS_SYMBOLS)
    list(APPEND strip_commands
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${stage}/${program} ${symbols_stage}/${program}.debug
      COMMAND ${CMAKE_STRIP} --strip-all ${stage}/${program}
      COMMAND ${CMAKE_COMMAND} -E chdir ${symbols_stage}
              ${CMAKE_OBJCOPY} --add-gnu-debuglink=${program}.debug ${stage}/${program})
    list(APPEND symbol_files ${program}.debug)
  else()
    list(APPEND strip_commands COMMAND ${CMAKE_STRIP} --strip-all ${stage}/${program})
  endif()
endforeach()
set(outputs ${zip})
set(symbols_commands)
if(SIVRANE_WINDOWS_SYMBOLS)
  list(APPEND outputs ${SIVRANE_WINDOWS_SYMBOLS_ZIP})
  set(symbols_commands
    COMMAND ${CMAKE_COMMAND} -E chdir ${symbols_stage}
            ${CMAKE_COMMAND} -E tar cf ${SIVRANE_WINDOWS_SYMBOLS_ZIP} --format=zip -- ${symbol_files})
endif()

add_custom_command(OUTPUT ${outputs}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${symbols_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage} ${symbols_stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Sivrane> $<TARGET_FILE:sivrane-batch>
          ${settings} ${licence_crlf} ${stage}
  ${strip_commands}
  COMMAND ${ICONV} -f UTF-8 -t CP932 ${readme_crlf} -o ${stage}/${readme_stand_in}
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
          ${CMAKE_COMMAND} -E tar cf ${zip}.tmp --format=zip --
          Sivrane.exe sivrane-batch.exe Sivrane.ini LICENSE.txt ${readme_stand_in}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/zip_sjis_name.py
          ${zip}.tmp ${readme_stand_in} ${readme_name} ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}.tmp
  ${symbols_commands}
  DEPENDS Sivrane sivrane-batch ${settings} ${readme_crlf} ${licence_crlf}
          ${CMAKE_CURRENT_SOURCE_DIR}/zip_sjis_name.py
  COMMENT "Packing ${zip}"
  VERBATIM)
add_custom_target(windows-zip ALL DEPENDS ${outputs})
add_dependencies(windows-zip example_settings)

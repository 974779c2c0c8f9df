# The Windows zip: Sivrane.exe, sivrane-batch.exe, the Shift-JIS Sivrane.ini,
# the readme お読みください.txt (Shift-JIS, CR LF) and the licence
# LICENSE.txt (CR LF), all at the top, so that the settings file lands next
# to the programs wherever it is unpacked.
find_program(ICONV iconv REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(SIVRANE_WINDOWS_ZIP ${PROJECT_BINARY_DIR}/Sivrane-${PROJECT_VERSION}-win32.zip
    CACHE INTERNAL "The Windows zip")
set(readme_name "お読みください.txt")
# An ASCII name as long as the readme's in Shift-JIS (18 bytes); see
# zip_sjis_name.py.
set(readme_stand_in "readme-ja-sjis.txt")

set(stage ${CMAKE_CURRENT_BINARY_DIR}/zip)
set(settings ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Sivrane.ini)
set(readme_crlf ${CMAKE_CURRENT_BINARY_DIR}/windows-readme-crlf.txt)
set(zip ${SIVRANE_WINDOWS_ZIP})
# CR LF while still UTF-8, with the version written in; Shift-JIS at build
# time, as the settings file.
configure_file(windows-readme.txt ${readme_crlf} @ONLY NEWLINE_STYLE CRLF)
set(licence_crlf ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${licence_crlf} @ONLY NEWLINE_STYLE CRLF)

add_custom_command(OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Sivrane> $<TARGET_FILE:sivrane-batch>
          ${settings} ${licence_crlf} ${stage}
  COMMAND ${ICONV} -f UTF-8 -t CP932 ${readme_crlf} -o ${stage}/${readme_stand_in}
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
          ${CMAKE_COMMAND} -E tar cf ${zip}.tmp --format=zip --
          Sivrane.exe sivrane-batch.exe Sivrane.ini LICENSE.txt ${readme_stand_in}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/zip_sjis_name.py
          ${zip}.tmp ${readme_stand_in} ${readme_name} ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}.tmp
  DEPENDS Sivrane sivrane-batch ${settings} ${readme_crlf} ${licence_crlf}
          ${CMAKE_CURRENT_SOURCE_DIR}/zip_sjis_name.py
  COMMENT "Packing ${zip}"
  VERBATIM)
add_custom_target(windows-zip ALL DEPENDS ${zip})
add_dependencies(windows-zip example_settings)

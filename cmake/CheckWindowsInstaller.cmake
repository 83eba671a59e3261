# ctest: the Windows installer's template and version resource, made around the installer tests'
# stand-in (packaging/windows/installer-test) with MinGW-w64 and makensis, so a fault in them shows
# in the Linux stage too; scripts/windows-install-check runs installers under Wine.
#   cmake -DGENERATOR=... -DOUT_DIR=... -P CheckWindowsInstaller.cmake
cmake_policy(VERSION 3.20)
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(REMOVE_RECURSE ${OUT_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${root}/packaging/windows/installer-test -B ${OUT_DIR} -G ${GENERATOR}
                        -DCMAKE_TOOLCHAIN_FILE=${root}/cmake/mingw-w64-x86_64.cmake -DQEL_STUB_VERSION=2020.08.09
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${OUT_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the stand-in did not build (its version resource included):\n${out}")
endif()
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G NSIS WORKING_DIRECTORY ${OUT_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT_DIR}/wQelTarno-2020.08.09-setup.exe)
  file(READ ${OUT_DIR}/_CPack_Packages/win64/NSIS/NSISOutput.log log)
  string(REGEX REPLACE ".*(.{3000})$" "\\1" log "${log}")
  message(FATAL_ERROR "makensis refused the installer:\n${out}\n${log}")
endif()
file(REMOVE_RECURSE ${OUT_DIR})

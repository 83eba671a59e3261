# ctest: the DLL walk of WindowsDeploy.cmake on MinGW's C++ runtime, which imports MinGW's libgcc
# (and Windows' own DLLs): the walk must copy libgcc beside it, in whatever language the caller's
# desktop runs (the test carries the "locale" label, so scripts/test runs it under ro_RO too).
#   cmake -DQEL_MINGW_CXX=... -DQEL_OBJDUMP=... -DMINGW_LIB_DIR=/usr/x86_64-w64-mingw32/lib -DOUT_DIR=... -P CheckWindowsDeploy.cmake
cmake_policy(VERSION 3.20)
execute_process(COMMAND ${QEL_MINGW_CXX} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${runtime}" OR NOT EXISTS "${runtime}")
  message(FATAL_ERROR "${QEL_MINGW_CXX} names no libstdc++-6.dll (${runtime})")
endif()
get_filename_component(gcc_dir "${runtime}" DIRECTORY)
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR}/bin)
file(COPY ${runtime} DESTINATION ${OUT_DIR}/bin)
execute_process(COMMAND ${CMAKE_COMMAND} -DQEL_DEPLOY_BIN=${OUT_DIR}/bin "-DQEL_DEPLOY_DIRS=${gcc_dir};${MINGW_LIB_DIR}"
                        -DQEL_OBJDUMP=${QEL_OBJDUMP} -P ${CMAKE_CURRENT_LIST_DIR}/WindowsDeploy.cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the walk failed:\n${out}")
endif()
file(GLOB copied RELATIVE ${OUT_DIR}/bin ${OUT_DIR}/bin/*.dll)
if(NOT "libgcc_s_seh-1.dll" IN_LIST copied)
  message(FATAL_ERROR "the walk did not copy libgcc_s_seh-1.dll beside libstdc++-6.dll; copied: ${copied}\n${out}")
endif()
file(REMOVE_RECURSE ${OUT_DIR})

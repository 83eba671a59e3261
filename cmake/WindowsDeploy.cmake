# The Windows program folder: wQelTarno.exe, the Qt plugins it loads and every DLL it imports, so
# the installed folder runs on a Windows machine that has nothing else.
#
# Included by Packaging.cmake in a Windows build, it adds the install rules. Run as a script
# (cmake -DQEL_DEPLOY_BIN=... -DQEL_DEPLOY_DIRS=... -DQEL_OBJDUMP=... -P WindowsDeploy.cmake), it
# walks the PE imports of every .exe and .dll under QEL_DEPLOY_BIN, copies each imported DLL found
# in QEL_DEPLOY_DIRS beside the program, and walks the copies in turn. An import found nowhere
# must be one of Windows' own DLLs, or the walk fails and names it.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # Where the DLLs come from: the Windows libraries' prefix, MinGW's C++ runtime and zlib.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE _qel_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_qel_gcc_dir "${_qel_libstdcxx}" DIRECTORY)
  set(_qel_dirs ${QEL_MINGW_PREFIX}/bin ${_qel_gcc_dir})
  foreach(_root ${CMAKE_FIND_ROOT_PATH})
    list(APPEND _qel_dirs ${_root}/bin ${_root}/lib)
  endforeach()
  list(REMOVE_DUPLICATES _qel_dirs)
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "WindowsDeploy: no objdump for the Windows target (CMAKE_OBJDUMP)")
  endif()

  # The plugins Qt loads by name: the platform and the native style. Qt finds them in the
  # folders beside the program.
  foreach(_plugin platforms=Qt6::QWindowsIntegrationPlugin styles=Qt6::QWindowsVistaStylePlugin)
    string(REGEX REPLACE "=.*" "" _folder "${_plugin}")
    string(REGEX REPLACE ".*=" "" _target "${_plugin}")
    if(NOT TARGET ${_target})
      message(FATAL_ERROR "WindowsDeploy: Qt has no ${_target}")
    endif()
    install(FILES $<TARGET_FILE:${_target}> DESTINATION ${CMAKE_INSTALL_BINDIR}/${_folder})
  endforeach()

  install(CODE "
    set(_strip \"\")
    if(CMAKE_INSTALL_DO_STRIP)
      set(_strip \"${CMAKE_STRIP}\")
    endif()
    execute_process(COMMAND \"${CMAKE_COMMAND}\"
        \"-DQEL_DEPLOY_BIN=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
        \"-DQEL_DEPLOY_DIRS=${_qel_dirs}\"
        \"-DQEL_OBJDUMP=${CMAKE_OBJDUMP}\"
        \"-DQEL_STRIP=\${_strip}\"
        -P \"${CMAKE_CURRENT_LIST_FILE}\"
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"gathering the program's DLLs failed\")
    endif()")
  # Last, once nothing changes them any more: every program and DLL is signed when the
  # environment names a certificate (scripts/windows-sign does nothing otherwise).
  if(CPACK_QEL_SIGN_SCRIPT)
    install(CODE "
      file(GLOB_RECURSE _pe LIST_DIRECTORIES false
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/*.exe\"
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/*.dll\")
      execute_process(COMMAND bash \"${CPACK_QEL_SIGN_SCRIPT}\" \${_pe} RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR \"signing the program's files failed\")
      endif()")
  endif()
  return()
endif()

# --- script mode: the walk ----------------------------------------------------------------------
cmake_policy(VERSION 3.20)
# objdump's labels are translated ("DLL Name:" is "Nume DLL:" under ro_RO), and a walk that reads
# none would copy nothing and miss nothing: objdump and strip run in the C locale.
set(ENV{LC_ALL} C)
unset(ENV{LANGUAGE})
foreach(_v QEL_DEPLOY_BIN QEL_DEPLOY_DIRS QEL_OBJDUMP)
  if(NOT ${_v})
    message(FATAL_ERROR "WindowsDeploy: ${_v} is not set")
  endif()
endforeach()

# Every DLL on offer, by lower-case name (PE import names are case-insensitive); those already
# beside the program first.
foreach(_dir ${QEL_DEPLOY_BIN} ${QEL_DEPLOY_DIRS})
  file(GLOB _dlls LIST_DIRECTORIES false "${_dir}/*.dll" "${_dir}/*.DLL")
  foreach(_dll ${_dlls})
    get_filename_component(_name "${_dll}" NAME)
    string(TOLOWER "${_name}" _name)
    if(NOT DEFINED _offer_${_name})
      set(_offer_${_name} "${_dll}")
    endif()
  endforeach()
endforeach()

# Windows' own DLLs: what a clean Windows has (Wine's copies, when Wine is here, name them all).
set(_system_regex "^(api-ms-win-.*|ext-ms-.*|kernel32|kernelbase|ntdll|user32|gdi32|gdiplus|shell32|shlwapi|ole32|oleaut32|advapi32|ws2_32|wsock32|comdlg32|comctl32|imm32|winmm|version|dwmapi|uxtheme|netapi32|userenv|wtsapi32|secur32|crypt32|bcrypt|ncrypt|msvcrt|ucrtbase|setupapi|dwrite|d2d1|d3d9|d3d11|d3d12|dxgi|authz|mpr|iphlpapi|dnsapi|winspool\\.drv|rpcrt4|shcore|wldap32|normaliz|cfgmgr32|powrprof|winhttp|dbghelp|psapi|mswsock|hid|opengl32)\\.dll$")
file(GLOB _wine_dirs LIST_DIRECTORIES true /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows)

function(_qel_is_system name out)
  if(name MATCHES "${_system_regex}")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(_d ${_wine_dirs})
    if(EXISTS "${_d}/${name}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _queue LIST_DIRECTORIES false "${QEL_DEPLOY_BIN}/*.exe" "${QEL_DEPLOY_BIN}/*.dll")
set(_seen "")
set(_missing "")
set(_copied 0)
while(_queue)
  list(POP_FRONT _queue _file)
  execute_process(COMMAND "${QEL_OBJDUMP}" -p "${_file}" OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "WindowsDeploy: ${QEL_OBJDUMP} cannot read ${_file}: ${_err}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" _imports "${_dump}")
  foreach(_import ${_imports})
    string(REGEX REPLACE "^DLL Name: " "" _name "${_import}")
    string(STRIP "${_name}" _name)
    string(TOLOWER "${_name}" _name)
    if(_name IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen "${_name}")
    if(DEFINED _offer_${_name})
      get_filename_component(_from_name "${_offer_${_name}}" NAME)
      set(_to "${QEL_DEPLOY_BIN}/${_from_name}")
      if(NOT EXISTS "${_to}")
        file(COPY "${_offer_${_name}}" DESTINATION "${QEL_DEPLOY_BIN}")
        if(QEL_STRIP)
          execute_process(COMMAND "${QEL_STRIP}" --strip-unneeded "${_to}")
        endif()
        math(EXPR _copied "${_copied} + 1")
      endif()
      list(APPEND _queue "${_to}")
    else()
      _qel_is_system("${_name}" _system)
      if(NOT _system)
        list(APPEND _missing "${_name} (imported by ${_file})")
      endif()
    endif()
  endforeach()
endwhile()
if(_missing)
  list(JOIN _missing "\n  " _missing)
  message(FATAL_ERROR "WindowsDeploy: DLLs found in none of ${QEL_DEPLOY_DIRS}:\n  ${_missing}")
endif()
message(STATUS "WindowsDeploy: ${_copied} DLLs copied beside the program")

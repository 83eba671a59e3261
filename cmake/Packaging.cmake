# Installing and packaging the program.
#   Linux:   cmake --install puts it under CMAKE_INSTALL_PREFIX (bin/wQelTarno, the menu entry, the
#            icons, the AppStream metainfo); `cpack -G DEB` makes wqeltarno_<version>_<arch>.deb.
#   Windows: cross-built from Linux (scripts/windows-build): cmake --install puts wQelTarno.exe, the
#            Qt plugins it loads and every DLL it imports (cmake/WindowsDeploy.cmake walks the
#            imports) in bin/; `cpack -G NSIS` makes wQelTarno-<version>-setup.exe from
#            packaging/windows/NSIS.template.in (64-bit; per machine or per user, silent
#            switches, upgrade in place, a Start menu entry, an uninstaller, a Programs list
#            entry). The program and the installer carry a version resource; with a signing
#            certificate in the environment (scripts/windows-sign) every file is signed.
# The connection settings are compiled in (cmake/ConnectionDefaults.cmake): a package carries the
# cache variables of the build tree it was made from.
include(GNUInstallDirs)

# The sources' root (also for packaging/windows/installer-test, which packages a stand-in).
get_filename_component(_qel_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(QEL_APP_ID ro.qel.wqeltarno)

install(TARGETS wQelTarno RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(UNIX AND NOT APPLE)
  set(_pkg ${PROJECT_SOURCE_DIR}/packaging/linux)
  configure_file(${_pkg}/${QEL_APP_ID}.metainfo.xml ${PROJECT_BINARY_DIR}/packaging/${QEL_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${_pkg}/${QEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${QEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(DIRECTORY ${_pkg}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

  if(QEL_BUILD_TESTS)
    # Both come with scripts/install-deps; a missing one is a set-up fault, not a reason to skip.
    find_program(QEL_DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
    find_program(QEL_APPSTREAMCLI appstreamcli REQUIRED)
    add_test(NAME package_desktop_entry COMMAND ${QEL_DESKTOP_FILE_VALIDATE} ${_pkg}/${QEL_APP_ID}.desktop)
    add_test(NAME package_metainfo
             COMMAND ${QEL_APPSTREAMCLI} validate --no-net --pedantic ${PROJECT_BINARY_DIR}/packaging/${QEL_APP_ID}.metainfo.xml)
  endif()
endif()

set(CPACK_PACKAGE_NAME wqeltarno)
# The publisher: the version resources, the installer, the Programs list. A company that signs
# the Windows files sets it to its certificate's subject name.
set(QEL_PUBLISHER "wQelTarno" CACHE STRING "Publisher named by the Windows program and installer")
if(QEL_PUBLISHER MATCHES "[\"$]" OR QEL_PUBLISHER MATCHES "\\\\")
  message(FATAL_ERROR "QEL_PUBLISHER may not contain quotes, backslashes or dollar signs")
endif()
set(CPACK_PACKAGE_VENDOR "${QEL_PUBLISHER}")
set(CPACK_PACKAGE_CONTACT "wQelTarno maintainers <wqeltarno@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Discount and average price reports for a PostgreSQL accounting database")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY wQelTarno)
set(CPACK_PACKAGE_EXECUTABLES wQelTarno wQelTarno)
set(CPACK_STRIP_FILES ON)

# Debian: the libraries' packages come from dpkg-shlibdeps; the fonts the layouts are measured
# with and the Qt platform plugins are named here, so `apt install ./wqeltarno_*.deb` brings
# everything the program needs.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fonts-wine, qt6-qpa-plugins")
set(CPACK_PACKAGE_DESCRIPTION "A desktop client for the PostgreSQL database of a company's accounting and stock
system: the distribution of invoice discounts over invoice lines, the weighted
average price of the discountable articles (both exported to Excel workbooks) and
the list of discountable articles.")

# Windows: the installer (packaging/windows/NSIS.template.in has the switches, the upgrade and
# the uninstaller) and the version resource of the program.
set(CPACK_NSIS_DISPLAY_NAME wQelTarno)
set(CPACK_NSIS_PACKAGE_NAME wQelTarno)
set(CPACK_NSIS_MUI_ICON ${_qel_root}/packaging/windows/wQelTarno.ico)
set(CPACK_NSIS_MUI_UNIICON ${_qel_root}/packaging/windows/wQelTarno.ico)
# One key in the Programs list per scope, whatever the version (the installers before this
# template used the same one, so an upgrade over them replaces their entry).
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY wQelTarno)
if(WIN32)
  set(CPACK_MODULE_PATH ${_qel_root}/packaging/windows)
  set(CPACK_PACKAGE_FILE_NAME wQelTarno-${PROJECT_VERSION}-setup)
  # A 64-bit program: NSIS's 64-bit Unicode stub (Program Files, not Program Files (x86)).
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
  set(CPACK_QEL_PROGRAM "${CMAKE_INSTALL_BINDIR}\\\\wQelTarno.exe")

  # The version resource's fields: numbers for the binary version (no leading zeros: the
  # resource compiler reads 08 as a bad octal number), the project version as text.
  set(_qel_quad "")
  foreach(_part MAJOR MINOR PATCH TWEAK)
    set(_n "${PROJECT_VERSION_${_part}}")
    if(_n STREQUAL "")
      set(_n 0)
    endif()
    math(EXPR _n "${_n} + 0")
    if(_n GREATER 65535)
      message(FATAL_ERROR "version part ${_part} (${_n}) does not fit a Windows version resource")
    endif()
    list(APPEND _qel_quad ${_n})
  endforeach()
  list(JOIN _qel_quad "," QEL_VERSION_COMMAS)
  list(JOIN _qel_quad "." CPACK_QEL_VERSION_QUAD)
  set(QEL_DESCRIPTION "wQelTarno: discount and average price reports")
  set(QEL_COPYRIGHT "Copyright (C) ${PROJECT_VERSION_MAJOR} ${QEL_PUBLISHER}")
  set(CPACK_QEL_COPYRIGHT "${QEL_COPYRIGHT}")
  configure_file(${_qel_root}/packaging/windows/version.rc.in ${PROJECT_BINARY_DIR}/packaging/version.rc @ONLY)
  target_sources(wQelTarno PRIVATE ${PROJECT_BINARY_DIR}/packaging/version.rc)

  # Signing on a Linux build host: the uninstaller is signed as makensis writes it; the program
  # and its DLLs by the install step (WindowsDeploy.cmake); both only when the environment names
  # a certificate (scripts/windows-sign says how).
  if(CMAKE_HOST_UNIX)
    set(CPACK_QEL_SIGN_SCRIPT ${_qel_root}/scripts/windows-sign)
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDeploy.cmake)
endif()

if(WIN32)
  set(CPACK_GENERATOR NSIS)
else()
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)

# ctest makes the .deb from the build tree and checks its files and dependencies.
if(QEL_BUILD_TESTS AND UNIX AND NOT APPLE)
  find_program(QEL_DPKG_DEB dpkg-deb)
  find_program(QEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(QEL_DPKG_DEB AND QEL_DPKG_SHLIBDEPS)
    add_test(NAME package_deb
             COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                     -DOUT_DIR=${PROJECT_BINARY_DIR}/package-check -P ${PROJECT_SOURCE_DIR}/cmake/CheckDebPackage.cmake)
  endif()
  # The Windows installer's DLL walk reads objdump's answers: the "locale" label runs it under
  # ro_RO as well (scripts/test). MinGW-w64 comes with scripts/install-deps.
  find_program(QEL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  find_program(QEL_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
  if(QEL_MINGW_CXX AND QEL_MINGW_OBJDUMP)
    add_test(NAME package_windows_dlls
             COMMAND ${CMAKE_COMMAND} -DQEL_MINGW_CXX=${QEL_MINGW_CXX} -DQEL_OBJDUMP=${QEL_MINGW_OBJDUMP}
                     -DMINGW_LIB_DIR=/usr/x86_64-w64-mingw32/lib -DOUT_DIR=${PROJECT_BINARY_DIR}/windows-dlls-check
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckWindowsDeploy.cmake)
    set_tests_properties(package_windows_dlls PROPERTIES LABELS locale)
    # The installer's template: makensis comes with scripts/windows-deps.
    find_program(QEL_MAKENSIS makensis)
    if(QEL_MAKENSIS)
      add_test(NAME package_windows_installer
               COMMAND ${CMAKE_COMMAND} -DGENERATOR=${CMAKE_GENERATOR} -DOUT_DIR=${PROJECT_BINARY_DIR}/windows-installer-check
                       -P ${PROJECT_SOURCE_DIR}/cmake/CheckWindowsInstaller.cmake)
    endif()
  endif()
endif()

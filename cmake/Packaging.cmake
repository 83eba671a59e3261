# Installing and packaging the program.
#   Linux:   cmake --install puts it under CMAKE_INSTALL_PREFIX (bin/wQelTarno, the menu entry, the
#            icons, the AppStream metainfo); `cpack -G DEB` makes wqeltarno_<version>_<arch>.deb.
#   Windows: cross-built from Linux (scripts/windows-build): cmake --install puts wQelTarno.exe, the
#            Qt plugins it loads and every DLL it imports (cmake/WindowsDeploy.cmake walks the
#            imports) in bin/; `cpack -G NSIS` makes wQelTarno-<version>-setup.exe (64-bit, with a
#            Start menu entry and an uninstaller).
# The connection settings are compiled in (cmake/ConnectionDefaults.cmake): a package carries the
# cache variables of the build tree it was made from.
include(GNUInstallDirs)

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
set(CPACK_PACKAGE_VENDOR "wQelTarno")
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

# Windows: an NSIS installer with a Start menu entry and an uninstaller.
set(CPACK_NSIS_DISPLAY_NAME wQelTarno)
set(CPACK_NSIS_PACKAGE_NAME wQelTarno)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\wQelTarno.exe)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/wQelTarno.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/windows/wQelTarno.ico)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
if(WIN32)
  set(CPACK_PACKAGE_FILE_NAME wQelTarno-${PROJECT_VERSION}-setup)
  # A 64-bit program: Program Files, not Program Files (x86), and NSIS's 64-bit Unicode stub.
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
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
  endif()
endif()

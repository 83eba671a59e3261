# ctest: makes the .deb from this build tree into a folder of its own and checks what it holds:
# the program in /usr/bin, the menu entry, the icons, the metainfo, and the dependencies that
# `apt install ./wqeltarno_*.deb` must pull (the libraries found by dpkg-shlibdeps and the fonts).
#   cmake -DCPACK=cpack -DBUILD_DIR=... -DOUT_DIR=... -P CheckDebPackage.cmake
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})
# The listing below is read: dpkg-deb and tar answer in the C locale, whatever the caller's.
set(ENV{LC_ALL} C)
unset(ENV{LANGUAGE})
execute_process(COMMAND ${CPACK} -G DEB -B ${OUT_DIR} --config ${BUILD_DIR}/CPackConfig.cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB debs ${OUT_DIR}/wqeltarno_*.deb)
list(LENGTH debs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one wqeltarno_*.deb in ${OUT_DIR}, found: ${debs}")
endif()
execute_process(COMMAND dpkg-deb --contents ${debs} OUTPUT_VARIABLE contents RESULT_VARIABLE rc)
execute_process(COMMAND dpkg-deb --field ${debs} Depends OUTPUT_VARIABLE depends)
set(missing "")
foreach(path ./usr/bin/wQelTarno ./usr/share/applications/ro.qel.wqeltarno.desktop
             ./usr/share/metainfo/ro.qel.wqeltarno.metainfo.xml
             ./usr/share/icons/hicolor/16x16/apps/wqeltarno.png ./usr/share/icons/hicolor/48x48/apps/wqeltarno.png
             ./usr/share/icons/hicolor/256x256/apps/wqeltarno.png)
  string(FIND "${contents}" " ${path}\n" at)
  if(at EQUAL -1)
    list(APPEND missing ${path})
  endif()
endforeach()
foreach(dep fonts-liberation fonts-wine qt6-qpa-plugins libqt6widgets6 libpq5 libxlsxwriter)
  string(FIND "${depends}" "${dep}" at)
  if(at EQUAL -1)
    list(APPEND missing "Depends: ${dep}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the package lacks: ${missing}\ncontents:\n${contents}\nDepends: ${depends}")
endif()
file(REMOVE_RECURSE ${OUT_DIR})

# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, made from a build directory after building it:
#
#   cmake -S . -B build-package -DQUENTARO87_ARCH=x86-64-v3
#   cmake --build build-package
#   (cd build-package && cpack -G DEB)   # quentaro_<version>-1_<arch>.deb
#
# It holds both programs, stripped; the manual pages compressed as Debian keeps
# them (quentaro87.1.gz a link to quentaro.1.gz); the copyright file and a
# changelog in /usr/share/doc/quentaro. dpkg-shlibdeps computes the
# dependencies; GNU readline is only recommended, since the program loads it
# with dlopen() at a terminal and works without it, and gnuplot, which it
# starts for plots only, suggested. Build quentaro87 for a
# named instruction-set level (QUENTARO87_ARCH), never for the builder's own
# processor: it refuses to start, in one line, where that level is missing.
#
# The package's own files are the install component `debian`, which a plain
# `cmake --install` leaves out: that one installs the programs and the pages
# as they are.

set(QUENTARO_PACKAGE_MAINTAINER "Quentaro team <quentaro@example.org>"
    CACHE STRING "The Maintainer of the Debian package: a name and an e-mail address")
set(QUENTARO_PACKAGE_RELEASE 1)
set(QUENTARO_PACKAGE_VERSION ${PROJECT_VERSION}-${QUENTARO_PACKAGE_RELEASE})
# The changelog's date: the configuration's, or SOURCE_DATE_EPOCH's where it is
# set (a reproducible build).
string(TIMESTAMP QUENTARO_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(package_dir ${CMAKE_CURRENT_BINARY_DIR}/package)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${package_dir}/changelog.Debian @ONLY)

# Compressed with gzip -9n, as Debian wants (no name, no time in the header).
find_program(QUENTARO_GZIP gzip)
if(QUENTARO_GZIP)
  set(compressed)
  foreach(source IN ITEMS ${CMAKE_CURRENT_BINARY_DIR}/quentaro.1 ${package_dir}/changelog.Debian)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${package_dir}/gz/${name}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${source} ${package_dir}/gz/${name}
                       COMMAND ${QUENTARO_GZIP} -9nf ${package_dir}/gz/${name}
                       DEPENDS ${source} VERBATIM)
    list(APPEND compressed ${package_dir}/gz/${name}.gz)
  endforeach()
  add_custom_target(package_files ALL DEPENDS ${compressed})
  file(MAKE_DIRECTORY ${package_dir}/gz)
  file(CREATE_LINK quentaro.1.gz ${package_dir}/gz/quentaro87.1.gz SYMBOLIC)
else()
  message(STATUS "gzip not found: no Debian package can be made")
endif()

install(FILES ${package_dir}/gz/quentaro.1.gz ${package_dir}/gz/quentaro87.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${package_dir}/gz/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides RENAME quentaro
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quentaro)
set(CPACK_PACKAGE_VENDOR "Quentaro team")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUENTARO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console engineering calculator")
# The long description, in lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
quentaro reads a small line-oriented calculation language from the console,
from statement files and from the command line: expressions on matrices of
doubles, assignments, array declarations and commands. It differentiates,
integrates and finds roots of the expressions it is given. Its output is
exact and predictable to the byte, for scripts that pipe statements into it.

quentaro87 is the same calculator compiled for a wider instruction set of
the processor; both programs give byte-identical output.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUENTARO_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreadline8 | libreadline8t64")
# gnuplot draws the plots and nothing else: the calculator starts it only for them.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnuplot-nox | gnuplot")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

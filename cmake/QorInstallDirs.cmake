# Where an installation puts things, decided once for every part of the build.
#
# The module is loaded by path (dlopen / LoadLibrary) or linked by file name;
# it has no soname and no "lib" prefix, so it is a plugin, not a shared
# library for the system's search path. On Linux it goes into a directory of
# its own, <libdir>/qor-enc1/, where ldconfig never looks and no other
# package's library can collide with it; qorcrypt, the pkg-config file and
# the CMake package point there. On Windows the DLL goes beside the programs
# in bin/, where LoadLibrary finds it.
#
# On a Debian-style system the library directory is lib/<multiarch triplet>
# for every prefix, as for the distribution's own packages, unless
# CMAKE_INSTALL_LIBDIR is given.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (LIBDIR)")
endif()
# Documentation under the package's name, as Debian requires.
if(NOT DEFINED CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR "share/doc/qor-enc1" CACHE PATH "Documentation root (DOCDIR)")
endif()
include(GNUInstallDirs)

if(WIN32)
  set(QOR_INSTALL_MODULEDIR "${CMAKE_INSTALL_BINDIR}")
else()
  set(QOR_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/qor-enc1")
endif()

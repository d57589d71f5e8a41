# Builds whose binaries do not depend on where or when they were made, so
# that anyone can rebuild a release from its commit and compare checksums
# (scripts/make-dist.sh). The time comes from SOURCE_DATE_EPOCH where a tool
# records one (the Debian changelog, the wheel's zip entries, the API
# reference); here:
#  - the source and build directories are mapped to fixed names in debug
#    information, __FILE__ and assertion texts (-ffile-prefix-map), so a
#    build in another directory writes the same bytes;
#  - a PE file (the DLL, qorcrypt.exe) gets no link time stamp
#    (--no-insert-timestamp): its header would otherwise carry the time of
#    the link.
# On by default for Release builds, the ones that are packaged; dev builds
# keep real paths for the debugger.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_qor_reproducible_default ON)
else()
  set(_qor_reproducible_default OFF)
endif()
option(QOR_REPRODUCIBLE "Map build paths away and leave time stamps out of binaries" ${_qor_reproducible_default})
if(QOR_REPRODUCIBLE)
  add_compile_options(
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=qor-enc1-${PROJECT_VERSION}"
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=qor-enc1-${PROJECT_VERSION}/build")
  if(WIN32)
    add_link_options(LINKER:--no-insert-timestamp)
  endif()
endif()

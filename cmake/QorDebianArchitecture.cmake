# qor_debian_architecture(<var>): the Debian architecture of the build's
# target (amd64, arm64, s390x, i386, ...), so a cross-built package is not
# labelled with the host's. A value given on the command line
# (-DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=...) wins.
function(qor_debian_architecture var)
  if(DEFINED ${var})
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(QOR_DPKG dpkg)
    if(QOR_DPKG)
      execute_process(COMMAND ${QOR_DPKG} --print-architecture
        OUTPUT_VARIABLE _arch OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(${var} "${_arch}" PARENT_SCOPE)
    endif()
    return()
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _processor)
  if(_processor MATCHES "^(x86_64|amd64)$")
    set(_arch amd64)
  elseif(_processor MATCHES "^(i[3-6]86|x86)$")
    set(_arch i386)
  elseif(_processor MATCHES "^(aarch64|arm64)$")
    set(_arch arm64)
  elseif(_processor MATCHES "^(s390x|powerpc|riscv64)$")
    set(_arch ${_processor})
  elseif(_processor MATCHES "^(ppc64le|powerpc64le)$")
    set(_arch ppc64el)
  else()
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: "
                        "set -D${var}=<architecture>")
  endif()
  set(${var} ${_arch} PARENT_SCOPE)
endfunction()

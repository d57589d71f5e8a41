# QOR_SANITIZE takes a list such as "address;undefined", "thread" or "memory"
# and instruments everything built in this tree, tests and module alike.
set(QOR_SANITIZE "" CACHE STRING "Sanitizers to build with (address;undefined, thread or memory)")

if(QOR_SANITIZE)
  list(JOIN QOR_SANITIZE "," _qor_sanitizers)
  add_compile_options(-fsanitize=${_qor_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_qor_sanitizers})
  if("memory" IN_LIST QOR_SANITIZE)
    # MemorySanitizer (clang) serves the constant-time check (tests/ct),
    # which counts reports as well as stopping at the first: built to
    # recover, its programs stop at a report unless MSAN_OPTIONS says
    # halt_on_error=0.
    add_compile_options(-fsanitize-recover=memory)
  endif()
endif()

# QUVEN_SANITIZE=asan: AddressSanitizer + UndefinedBehaviorSanitizer (the default test build).
# QUVEN_SANITIZE=tsan: ThreadSanitizer, for the concurrency tests.
if(QUVEN_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # clang leaves the C++ half of UBSan's runtime (and the C++ library it needs) out of a C
  # program; the driver library calls into it.
  if(CMAKE_C_COMPILER_ID MATCHES "Clang")
    add_link_options("$<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime;-lstdc++>")
  endif()
elseif(QUVEN_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUVEN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUVEN_SANITIZE must be empty, asan or tsan")
endif()

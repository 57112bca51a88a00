# The test build: every target of ours under AddressSanitizer and
# UndefinedBehaviorSanitizer. Qt and the other system libraries stay
# uninstrumented; ASan's runtime still sees their heap through its allocator.
if(NOT LUMEX_SANITIZE)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "LUMEX_SANITIZE needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()
# clang 14 cannot check function pointer types in coroutines (it fails to
# compile them), hence -fno-sanitize=function.
add_compile_options(-fsanitize=address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined -fno-sanitize=function)

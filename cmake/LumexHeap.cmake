# The heap: the app and the benchmarks allocate with jemalloc instead of
# glibc's malloc. glibc's arenas each have one lock, and a block freed by a
# thread other than the one that allocated it takes the lock of that
# thread's arena: the UI thread, freeing what the workers parsed, decrypted
# or read, waited for workers that a busy machine had taken off their core
# while they held their own arena's lock (up to 10-17 ms at a time). In
# jemalloc such a block goes to the freeing thread's own cache first and
# back to its arena a batch at a time, under a lock per size class held
# for a few microseconds. Its settings (host/heap_settings.cpp) hand freed
# pages back within a second, as glibc's trim after a call did.
# The sanitized build keeps the sanitizers' own allocator.
if(NOT LUMEX_SANITIZE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUMEX_JEMALLOC REQUIRED jemalloc>=5)
endif()

# Links `target` (an executable) with jemalloc, which then takes the place
# of malloc and free for the whole process, Qt and every library included.
function(lumex_use_app_heap target)
  if(LUMEX_SANITIZE)
    return()
  endif()
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host/heap_settings.cpp)
  # Before every other library, so its malloc is the one found first; and
  # kept even where the linker drops libraries nothing names.
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" ${LUMEX_JEMALLOC_LINK_LIBRARIES}
                      "LINKER:--pop-state")
endfunction()

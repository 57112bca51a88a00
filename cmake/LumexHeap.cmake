# The heap: the app and the benchmarks allocate with mimalloc instead of
# glibc's malloc. glibc's arenas each have one lock, and a block freed by a
# thread other than the one that allocated it takes the lock of that
# thread's arena: the UI thread, freeing what the workers parsed, decrypted
# or read, waited for workers that a busy machine had taken off their core
# while they held their own arena's lock (up to 10-17 ms at a time, about
# 50 ms per catch-up). mimalloc hands such a block back to its owner
# through a list without a lock.
# The sanitized build keeps the sanitizers' own allocator.
if(NOT LUMEX_SANITIZE)
  find_package(mimalloc 2.0 REQUIRED CONFIG)
endif()

# Links `target` (an executable) with mimalloc, which then takes the place
# of malloc and free for the whole process, Qt and every library included.
function(lumex_use_app_heap target)
  if(LUMEX_SANITIZE)
    return()
  endif()
  # Before every other library, so its malloc is the one found first; and
  # kept even where the linker drops libraries nothing names.
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" $<TARGET_FILE:mimalloc>
                      "LINKER:--pop-state")
endfunction()

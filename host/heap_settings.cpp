// The heap's settings, read by jemalloc when the process starts
// (cmake/LumexHeap.cmake). Freed pages go back to the system within about a
// second instead of ten, so the resident size follows what is in use: after
// a call its streaming threads' memory, after a long scroll its pictures',
// after the message file's load what its workers freed. jemalloc hands
// pages back only when an arena is used again, unless a background thread
// of its own does it: without that thread, the arenas of workers that went
// idle after the load kept its freed pages (about 7 MB at 500 000 messages).
extern "C" {
const char* malloc_conf =
    "dirty_decay_ms:1000,muzzy_decay_ms:0,background_thread:true,max_background_threads:1";
}

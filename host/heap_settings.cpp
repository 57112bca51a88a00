// The heap's settings, read by jemalloc when the process starts
// (cmake/LumexHeap.cmake). Freed pages go back to the system within about a
// second instead of ten, so the resident size follows what is in use: after
// a call its streaming threads' memory, after a long scroll its pictures'.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0";
}

#pragma once

namespace tarnwick::platform {

// Call first thing in main(), in programs linked with tw_allocator. The program allocates
// through glibc, limited to two arenas; only benchmarks of the engine may be built with
// jemalloc (TARNWICK_JEMALLOC_FOR_BENCHES), and then this only keeps its settings linked in.
//
// glibc's allocator gives each thread that allocates an arena of its own, up to eight per core,
// and rarely hands back what one thread frees: a first sync kept hundreds of megabytes resident
// after its parse workers had freed them, while two arenas made those workers and the save
// queue queue on the arenas' locks for a third of the sync. jemalloc did better at both, but
// the web engine runs its browser side in our process and deletes some objects with a size
// that is not theirs (AddressSanitizer: an 88-byte object freed as 24 bytes). glibc ignores
// the size; jemalloc's sized delete trusts it and files the block under the wrong size, and
// within a few dozen page changes of a page with frames the heap was corrupt: the reader
// crashed, or the main thread hung on a lock inside the engine.
void configureAllocator();

} // namespace tarnwick::platform

#pragma once

namespace tarnwick::platform {

// Call first thing in main(), in programs linked with tw_allocator. With jemalloc (the normal
// build) the settings are fixed before the first allocation and this only keeps them linked
// in; without it (sanitizer builds) it limits glibc's arenas instead.
//
// glibc's allocator gives each thread that allocates an arena of its own, up to eight per core,
// and rarely hands back what one thread frees: a first sync kept hundreds of megabytes resident
// after its parse workers had freed them, while two arenas made those workers and the save
// queue queue on the arenas' locks for a third of the sync. jemalloc keeps a small cache per
// thread in front of its arena and gives freed pages back on a background thread: the same
// sync runs half again as fast in about the same memory.
void configureAllocator();

} // namespace tarnwick::platform

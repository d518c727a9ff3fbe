#pragma once

namespace tarnwick::platform {

// Call first thing in main(). glibc gives every thread that allocates its own heap arena, up
// to eight per core, and memory freed in one is rarely handed back: a sync whose parse
// workers build large texts kept hundreds of megabytes resident after they were freed. Two
// arenas hold the peak close to what is really in use, at no cost measured in sync speed.
void limitAllocatorArenas();

// The arenas limitAllocatorArenas() allows. Work that allocates heavily gains nothing from
// running on more threads at once than this: the others wait on the arenas' locks.
inline constexpr int kAllocatorArenas = 2;

} // namespace tarnwick::platform

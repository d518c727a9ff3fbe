#pragma once

namespace tarnwick::platform {

// Call first thing in main(). glibc gives every thread that allocates its own heap arena, up
// to eight per core, and memory freed in one is rarely handed back: a sync whose parse
// workers build large texts kept hundreds of megabytes resident after they were freed. Two
// arenas hold the peak close to what is really in use; four already took a sync of 6,000
// messages past 250 MiB in some runs.
void limitAllocatorArenas();

// The arenas limitAllocatorArenas() allows. Threads that allocate at once share them and queue
// on their locks: work that allocates heavily gains nothing from running on more threads at
// once than this.
inline constexpr int kAllocatorArenas = 2;

} // namespace tarnwick::platform

#pragma once

namespace tarnwick::platform {

// Call first thing in main(). glibc gives every thread that allocates its own heap arena, up
// to eight per core, and memory freed in one is rarely handed back: a sync whose parse
// workers build large texts kept hundreds of megabytes resident after they were freed. Two
// arenas hold the peak close to what is really in use, at no cost measured in sync speed.
void limitAllocatorArenas();

} // namespace tarnwick::platform

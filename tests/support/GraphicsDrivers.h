#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <vector>
#endif

namespace tarnwick::test {

// Under AddressSanitizer, keeps the display's GL drivers (Mesa's "*_dri.so", which the web
// engine's GPU thread and the windows' GL contexts load) in memory until the process ends.
// Closing the last display unloads a driver before the leak check runs; what the driver still
// holds in its own globals then looks leaked, from a module the report can no longer name, so
// no suppression can match it. Loaded, its globals keep those blocks reachable. Call it while
// the application object still exists, after the tests. Elsewhere it does nothing.
inline void keepGraphicsDriversLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *found) {
            static constexpr char kSuffix[] = "_dri.so";
            const char *name = info->dlpi_name;
            const size_t length = name ? std::strlen(name) : 0;
            if (length > sizeof kSuffix - 1 &&
                std::strcmp(name + length - (sizeof kSuffix - 1), kSuffix) == 0)
                static_cast<std::vector<std::string> *>(found)->push_back(name);
            return 0;
        },
        &drivers);
    // Already loaded: this only marks them never to be unloaded.
    for (const std::string &driver : drivers)
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

} // namespace tarnwick::test

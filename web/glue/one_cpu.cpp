// Emscripten's C library declares the CPU affinity calls but has no code for them, and the core
// links them for its thread count. This build has no threads: the process runs on one CPU.
#include <sched.h>

#include <cstring>

extern "C" {

int sched_getaffinity(pid_t, size_t size, cpu_set_t* mask) {
    std::memset(mask, 0, size);
    if (size > 0) reinterpret_cast<unsigned char*>(mask)[0] = 1;
    return 0;
}

int __sched_cpucount(size_t size, const cpu_set_t* mask) {
    int count = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(mask);
    for (size_t i = 0; i < size; ++i) count += __builtin_popcount(bytes[i]);
    return count;
}

}  // extern "C"

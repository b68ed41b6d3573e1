#include <fcntl.h>
#if defined(__GLIBC__)
#include <pthread.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>

#include "driver/driver.h"
#include "driver/signals.h"
#include "driver/standard_streams.h"

namespace {

// A closed standard descriptor would be the number the picture file gets, and the console text
// would be written into the picture: each closed one is held on /dev/null instead.
bool hold_standard_descriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open by now, so the lowest free number is this one.
        if (open("/dev/null", O_RDWR) != descriptor) return false;
    }
    return true;
}

// Threads are given stacks of `ulimit -s`, 8 MiB by default, of which a render uses about 100 KiB
// whatever the scene. The C library keeps 40 MiB of ended threads' stacks for reuse and unmaps
// the rest one by one as the threads are joined: half a millisecond at the end of a render on 15
// cores, when 1 MiB each are all kept. A smaller limit still holds.
void limit_thread_stacks() {
#if defined(__GLIBC__)
    constexpr size_t kThreadStack = size_t(1) << 20;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return;
    size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) == 0 && size > kThreadStack &&
        pthread_attr_setstacksize(&attributes, kThreadStack) == 0) {
        pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Without /dev/null a file of ours could land on a standard descriptor: better not run.
    if (!hold_standard_descriptors()) return 1;
    limit_thread_stacks();
    // A console nobody reads (a closed pipe) must not stop the render: the write just fails.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file size limit fails with an error we report (805), not a core dump.
    std::signal(SIGXFSZ, SIG_IGN);
    // From the first byte read to the last written, a stop signal ends the run cleanly.
    const vantrel::StopSignals signals;
    vantrel::InputDescriptor input(STDIN_FILENO, signals.request());
    vantrel::OutputDescriptor output(STDOUT_FILENO, signals.request());
    std::istream in(&input);
    std::ostream out(&output);
    vantrel::RunOptions options;
    options.output_is_terminal = isatty(STDOUT_FILENO) != 0;
    options.stop = &signals.request();
    // Said on the error stream, so the console text of a run stays what it always was.
    if (isatty(STDIN_FILENO) != 0) options.input_prompt = &std::cerr;
    return vantrel::run(argc, argv, in, out, options);
}

/*
 * Two stream buffers over raw descriptors that look at one stop request around their system calls.
 * On the input side, buffered and bulk reads both end in one loop that checks the request before
 * each read and throws once a stop has come. On the output side, text gathers in a buffer until a
 * flush, a full buffer or a large write hands it to a single write loop. That loop blocks freely
 * before a stop, works against one deadline after it, and discards everything once it has given
 * up.
 */
#include "driver/standard_streams.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ios>
#include <system_error>

namespace vantrel {

namespace {

constexpr size_t kBufferSize = size_t(64) << 10;
// A write of at most this many bytes fits once poll has said a pipe or terminal takes more.
constexpr size_t kDrainStep = 512;

}  // namespace

InputDescriptor::InputDescriptor(int fd, const StopRequest& stop)
    : fd_(fd), stop_(stop), buffer_(new char[kBufferSize]) {}

size_t InputDescriptor::read_some(char* destination, size_t count) {
    for (;;) {
        // A long scene read from a file never blocks, so the request is looked at here too.
        throw_if_stopped(&stop_);
        const ssize_t got = ::read(fd_, destination, count);
        if (got >= 0) return size_t(got);
        // A stop signal's handler runs without SA_RESTART, so a blocked read lands here and the
        // check at the top of the loop throws; after another signal the read is simply repeated.
        if (errno == EINTR) continue;
        throw std::ios_base::failure("read failed", std::error_code(errno, std::system_category()));
    }
}

InputDescriptor::int_type InputDescriptor::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const size_t got = read_some(buffer_.get(), kBufferSize);
    if (got == 0) return traits_type::eof();
    setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize InputDescriptor::xsgetn(char_type* destination, std::streamsize count) {
    std::streamsize done = 0;
    if (gptr() < egptr()) {
        done = std::min<std::streamsize>(count, egptr() - gptr());
        std::memcpy(destination, gptr(), size_t(done));
        gbump(int(done));
    }
    // The buffer is used up by now, so the rest goes straight to the caller: of 100000 bytes with
    // 1000 buffered, 99000 are asked for here. A short read goes round again; only the end of
    // input gives less than `count`.
    while (done < count) {
        const size_t got = read_some(destination + done, size_t(count - done));
        if (got == 0) break;
        done += std::streamsize(got);
    }
    return done;
}

OutputDescriptor::OutputDescriptor(int fd, const StopRequest& stop,
                                   std::chrono::milliseconds drain_time)
    : fd_(fd), stop_(stop), drain_time_(drain_time), buffer_(new char[kBufferSize]) {
    setp(buffer_.get(), buffer_.get() + kBufferSize);
}

OutputDescriptor::~OutputDescriptor() {
    sync();
}

OutputDescriptor::int_type OutputDescriptor::overflow(int_type c) {
    // Empties the buffer even when its text is dropped, so there is room for `c`.
    sync();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize OutputDescriptor::xsputn(const char_type* source, std::streamsize count) {
    if (count <= epptr() - pptr()) {
        std::memcpy(pptr(), source, size_t(count));
        pbump(int(count));
        return count;
    }
    // What is buffered came first and must go out before `source`.
    sync();
    write_out(source, size_t(count));
    return count;
}

int OutputDescriptor::sync() {
    const size_t pending = size_t(pptr() - pbase());
    setp(buffer_.get(), buffer_.get() + kBufferSize);
    write_out(buffer_.get(), pending);
    return 0;
}

// A console that fails (a closed pipe) must not stop the render: its text is dropped, as a
// stream that went bad would drop it.
void OutputDescriptor::write_out(const char* bytes, size_t count) {
    while (count > 0 && !dropping_) {
        if (!draining_ && stop_requested(&stop_)) {
            draining_ = true;
            // Set once, so all later writes share this one allowance.
            drain_end_ = std::chrono::steady_clock::now() + drain_time_;
        }
        if (draining_) {
            if (!drain(bytes, count)) dropping_ = true;
            continue;
        }
        const ssize_t written = ::write(fd_, bytes, count);
        if (written < 0) {
            if (errno != EINTR) dropping_ = true;
            continue;  // interrupted: a stop, most likely
        }
        bytes += written;
        count -= size_t(written);
    }
}

bool OutputDescriptor::drain(const char*& bytes, size_t& count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        drain_end_ - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from poll, which would wait without limit.
    if (left.count() <= 0) return false;
    pollfd ready{fd_, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, int(left.count()));
    if (polled < 0 && errno == EINTR) return true;
    if (polled <= 0 || (ready.revents & POLLOUT) == 0) return false;
    // 1200 bytes leave as 512, 512 and 176, each after its own poll.
    const ssize_t written = ::write(fd_, bytes, std::min(count, kDrainStep));
    if (written < 0) return errno == EINTR;
    bytes += written;
    count -= size_t(written);
    return true;
}

}  // namespace vantrel

// Standard input and output as the program's streams, read and written so that a stop signal
// is obeyed at once: a read blocked on a terminal or pipe ends with Interrupted, and once a
// stop has come, a console nobody reads costs at most a short wait before its lines are
// dropped. (The standard library's streams retry an interrupted call for ever.)
#pragma once

#include <chrono>
#include <memory>
#include <streambuf>

#include "base/stop.h"

namespace vantrel {

class InputDescriptor : public std::streambuf {
  public:
    InputDescriptor(int fd, const StopRequest& stop);

  protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* destination, std::streamsize count) override;

  private:
    // Reads into `destination`; 0 at the end. Throws Interrupted on a stop and
    // std::ios_base::failure when the descriptor cannot be read.
    size_t read_some(char* destination, size_t count);

    const int fd_;
    const StopRequest& stop_;
    std::unique_ptr<char[]> buffer_;  // not cleared: only the part used is ever touched
};

class OutputDescriptor : public std::streambuf {
  public:
    // After a stop, the output still written within `drain_time` reaches the console; what
    // would wait longer is dropped.
    OutputDescriptor(int fd, const StopRequest& stop,
                     std::chrono::milliseconds drain_time = std::chrono::milliseconds(50));
    ~OutputDescriptor() override;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* source, std::streamsize count) override;
    int sync() override;

  private:
    void write_out(const char* bytes, size_t count);
    // Writes what poll says fits until the drain time is over; false when it is.
    bool drain(const char*& bytes, size_t& count);

    const int fd_;
    const StopRequest& stop_;
    const std::chrono::milliseconds drain_time_;
    std::unique_ptr<char[]> buffer_;  // not cleared: only the part used is ever touched
    bool dropping_ = false;           // the console failed or the drain time is over
    bool draining_ = false;
    std::chrono::steady_clock::time_point drain_end_{};
};

}  // namespace vantrel

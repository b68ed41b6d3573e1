#include "output/tga.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diagnostics.h"
#include "output/png.h"

namespace vantrel {

namespace {

constexpr int kOpenFailed = 804;
constexpr int kWriteFailed = 805;
// Symbolic links followed to find the file a name stands for, as the system's own limit.
constexpr int kMaxLinkHops = 40;
// Rows written to a temporary file are handed to the disk in steps of this many bytes while
// the render goes on, so that the closing fsync waits for the last step only.
constexpr size_t kWritebackStep = size_t(256) << 10;

// A file error naming the file and the system's reason, read from errno now.
[[noreturn]] void file_error(int code, const std::string& action, const std::string& path) {
    const int error_number = errno;
    fatal_error(kFileError, code,
                action + " " + path + ": " +
                    (error_number != 0 ? std::strerror(error_number) : "unknown error"));
}

unsigned char component_byte(int32_t value) {
    return static_cast<unsigned char>(std::clamp<int32_t>(value, 0, 255));
}

// The folder part of a path, with its final slash; empty for a bare name.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string read_link(const std::string& path, size_t size_hint) {
    std::string target(std::max<size_t>(size_hint, 255) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || size_t(length) >= target.size()) return {};
    target.resize(size_t(length));
    return target;
}

// Where the picture goes. `replace` when it is written beside the file and renamed over it:
// the name (or the file a chain of links ends in) is a regular file we may write, or does
// not exist yet. Otherwise the name itself is opened, as for any other file.
struct Target {
    std::string path;
    bool replace = false;
    struct stat existing {};
    bool exists = false;
};

Target resolve_target(const std::string& name) {
    std::string path = name;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // A name ending in a slash is a folder's; it cannot become a file.
            const bool creatable = errno == ENOENT && path.back() != '/';
            return {creatable ? path : name, creatable, {}, false};
        }
        if (S_ISREG(st.st_mode)) {
            // A file we may not write is refused at the open, as before.
            if (::access(path.c_str(), W_OK) != 0) return {name, false, {}, false};
            return {path, true, st, true};
        }
        if (!S_ISLNK(st.st_mode)) return {name, false, {}, false};
        const std::string link = read_link(path, size_t(st.st_size));
        if (link.empty()) return {name, false, {}, false};
        path = link.front() == '/' ? link : folder_of(path) + link;
    }
    return {name, false, {}, false};
}

// A new file beside `target`, with the target's permissions when it exists (else those a new
// file gets); -1 when the folder takes none.
int create_temporary(const Target& target, std::string& temporary) {
    const std::string folder = folder_of(target.path);
    const std::string base = target.path.substr(folder.size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + "." + base + ".tmp" + std::to_string(::getpid()) + "-" +
                    std::to_string(attempt);
        // Readable too: a PNG is encoded from the rows kept here.
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (target.exists) {
                ::fchmod(fd, target.existing.st_mode & 07777);
                if (target.existing.st_uid != ::geteuid() ||
                    target.existing.st_gid != ::getegid()) {
                    // Only possible for a privileged user; a failure leaves ours.
                    [[maybe_unused]] const int ignored =
                        ::fchown(fd, target.existing.st_uid, target.existing.st_gid);
                }
            }
            return fd;
        }
        if (errno != EEXIST) break;
    }
    temporary.clear();
    return -1;
}

// A nameless file for the rows of a PNG written straight to a device or FIFO.
int create_anonymous() {
    const char* folder = std::getenv("TMPDIR");
    std::string name =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/vantrel-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

bool write_fully(int fd, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= size_t(written);
    }
    return true;
}

bool rewrite_header(int fd, int32_t width, int32_t height) {
    const std::vector<unsigned char> header = tga_header(width, height);
    return ::pwrite(fd, header.data(), header.size(), 0) == ssize_t(header.size());
}

// Makes a rename durable; a folder that cannot be synced still holds the file.
void sync_folder(const std::string& path) {
    const std::string folder = folder_of(path);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::vector<unsigned char> tga_header(int32_t x_resolution, int32_t y_resolution) {
    // Widths and heights are stored low byte first; only their low 16 bits fit.
    return {
        0,  // no image ID
        0,  // no colour map
        2,  // uncompressed true colour
        0,
        0,
        0,
        0,
        0,  // colour map: first index, length, entry size
        0,
        0,
        0,
        0,  // x and y origin
        static_cast<unsigned char>(x_resolution & 255),
        static_cast<unsigned char>((x_resolution >> 8) & 255),
        static_cast<unsigned char>(y_resolution & 255),
        static_cast<unsigned char>((y_resolution >> 8) & 255),
        24,    // bits per pixel
        0x20,  // first stored row is the top one
    };
}

ImageWriter::~ImageWriter() {
    discard();
}

void ImageWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (png_fd_ >= 0) ::close(png_fd_);
    png_fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void ImageWriter::open_image(const std::optional<std::string>& name, int32_t x_resolution,
                             int32_t y_resolution, ImageFormat format) {
    if (!name || name->empty()) {
        fatal_error(kFileError, kOpenFailed, "the scene names no output file (FILE_NAME)");
    }
    discard();
    format_ = format;
    y_resolution_ = y_resolution;
    x_resolution_ = std::max<int32_t>(x_resolution, 0);
    rows_written_ = 0;
    written_back_ = 0;
    pending_writeback_ = 0;
    line_.assign(static_cast<size_t>(x_resolution_) * 3, 0);

    const Target target = resolve_target(*name);
    if (target.replace) {
        fd_ = create_temporary(target, temporary_);
        target_ = target.path;
    }
    if (fd_ < 0) {
        const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) file_error(kOpenFailed, "cannot create", *name);
        target_ = *name;
        if (format_ == ImageFormat::kPng) {
            png_fd_ = fd;
            fd_ = create_anonymous();
            if (fd_ < 0) file_error(kOpenFailed, "cannot create a temporary file in", "TMPDIR");
        } else {
            fd_ = fd;
        }
    }
    const std::vector<unsigned char> header = tga_header(x_resolution, y_resolution);
    write_all(header.data(), header.size());
    pending_writeback_ = header.size();
}

void ImageWriter::write_all(const unsigned char* bytes, size_t count) {
    if (fd_ < 0) fatal_error(kProgrammerConfusion, kWriteFailed);
    if (!write_fully(fd_, bytes, count)) file_error(kWriteFailed, "cannot write", target_);
}

void ImageWriter::write_scanline(const ColorTriple* pixels) {
    for (int32_t x = 0; x < x_resolution_; ++x) {
        const size_t at = static_cast<size_t>(x) * 3;
        line_[at] = component_byte(pixels[x].blue);
        line_[at + 1] = component_byte(pixels[x].green);
        line_[at + 2] = component_byte(pixels[x].red);
    }
    write_all(line_.data(), line_.size());
    start_writeback(line_.size());
    if (observer_) {
        rgb_.resize(line_.size());
        for (size_t at = 0; at < line_.size(); at += 3) {
            rgb_[at] = line_[at + 2];
            rgb_[at + 1] = line_[at + 1];
            rgb_[at + 2] = line_[at];
        }
        observer_(rows_written_, x_resolution_, y_resolution_, rgb_.data());
    }
    ++rows_written_;
}

void ImageWriter::start_writeback(size_t bytes) {
    // Only the temporary file of a TGA becomes the picture; a PNG's rows are read back and
    // dropped. A hint only: the fsync at the close is what makes the picture durable.
    if (temporary_.empty() || format_ != ImageFormat::kTga) return;
    pending_writeback_ += bytes;
    if (pending_writeback_ < kWritebackStep) return;
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(fd_, off_t(written_back_), off_t(pending_writeback_), SYNC_FILE_RANGE_WRITE);
#endif
    written_back_ += pending_writeback_;
    pending_writeback_ = 0;
}

void ImageWriter::close_image() {
    if (fd_ < 0) return;
    if (format_ == ImageFormat::kPng) {
        finish_png();
        return;
    }
    if (temporary_.empty()) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) file_error(kWriteFailed, "cannot write", target_);
        return;
    }
    // The data must be on the disk before the name points at it.
    if (::fsync(fd_) != 0) file_error(kWriteFailed, "cannot write", target_);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) file_error(kWriteFailed, "cannot write", target_);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        file_error(kWriteFailed, "cannot put the picture in place as", target_);
    }
    temporary_.clear();
    sync_folder(target_);
}

// The rows are complete in fd_: the PNG goes beside the target and over it, or straight
// into a target that is not a regular file. The rows stay until the PNG is in place.
void ImageWriter::finish_png() {
    std::string reason;
    const int png_fd =
        png_fd_ >= 0 ? png_fd_ : create_temporary(resolve_target(target_), png_temporary_);
    png_fd_ = -1;
    if (png_fd < 0) file_error(kWriteFailed, "cannot create a file beside", target_);
    bool done = encode_png(fd_, x_resolution_, y_resolution_, png_fd, reason);
    const bool beside = !png_temporary_.empty();
    if (done && beside && ::fsync(png_fd) != 0) {
        done = false;
        reason = std::strerror(errno);
    }
    if (::close(png_fd) != 0 && done) {
        done = false;
        reason = std::strerror(errno);
    }
    if (done && beside && ::rename(png_temporary_.c_str(), target_.c_str()) != 0) {
        done = false;
        reason = std::strerror(errno);
    }
    if (beside) {
        if (!done) ::unlink(png_temporary_.c_str());
        png_temporary_.clear();
    }
    if (!done) fatal_error(kFileError, kWriteFailed, "cannot write " + target_ + ": " + reason);
    discard();  // the rows are not needed any more
    if (beside) sync_folder(target_);
}

std::optional<std::string> ImageWriter::keep_partial() {
    if (temporary_.empty()) {
        discard();
        return std::nullopt;
    }
    const int fd = fd_ >= 0 ? fd_ : ::open(temporary_.c_str(), O_WRONLY | O_CLOEXEC);
    fd_ = -1;
    const off_t size = off_t(18) + off_t(3) * x_resolution_ * rows_written_;
    bool kept = fd >= 0 && ::ftruncate(fd, size) == 0 &&
                rewrite_header(fd, x_resolution_, rows_written_) && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0) kept = false;
    const std::string partial = target_ + ".partial";
    if (kept && ::rename(temporary_.c_str(), partial.c_str()) == 0) {
        temporary_.clear();
        sync_folder(partial);
        return partial;
    }
    discard();
    return std::nullopt;
}

}  // namespace vantrel

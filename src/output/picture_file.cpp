#include "output/picture_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/diagnostics.h"
#include "output/error_codes.h"

namespace vantrel {

namespace {

// Symbolic links followed to find the file a name stands for, as the system's own limit.
constexpr int kMaxLinkHops = 40;
// Names tried for one temporary file; an attempt number has at most this many digits.
constexpr int kMaxAttempts = 100;
constexpr size_t kAttemptDigits = 2;
// A process id has at most this many digits.
constexpr size_t kPidDigits = 10;
// The host's part of a temporary file's name is cut to this.
constexpr size_t kMaxHostLength = 64;
// An extension kept when a name is shortened is at most this long.
constexpr size_t kMaxExtension = 16;
constexpr size_t kCopyStep = size_t(1) << 20;

// A file error naming the file and the system's reason.
[[noreturn]] void file_error(int code, const std::string& action, const std::string& path,
                             int error_number) {
    fatal_error(kFileError, code,
                action + " " + path + ": " +
                    (error_number != 0 ? std::strerror(error_number) : "unknown error"));
}

// The folder part of a path, with its final slash; empty for a bare name.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
    return path.substr(folder_of(path).size());
}

std::string temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    if (path.back() != '/') path += '/';
    return path;
}

long name_max_of(const std::string& folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : 255;
}

// The host's name as it may stand in a file name.
std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
    std::string host(name, std::min(std::strlen(name), kMaxHostLength));
    for (char& c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!plain) c = '_';
    }
    return host;
}

std::string read_link(const std::string& path, size_t size_hint) {
    std::string target(std::max<size_t>(size_hint, 255) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || size_t(length) >= target.size()) return {};
    target.resize(size_t(length));
    return target;
}

// What a name stands for. `replace` when the picture may be staged and put in its place: the
// name (or the file a chain of links ends in) is a regular file we may write, or does not
// exist yet. Otherwise the name itself is opened, as for any other file.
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

// Removes the temporary files of this host for `base` in `folder` whose process is gone: a
// run ended by SIGKILL or a power cut leaves its own behind.
void remove_stale_temporaries(const std::string& folder, const std::string& base) {
    const std::string prefix = temporary_prefix(base, name_max_of(folder));
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<long> owner = temporary_owner(entry->d_name, prefix);
        if (owner && *owner != long(::getpid()) && ::kill(pid_t(*owner), 0) != 0 &&
            errno == ESRCH) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : stale) ::unlink((folder + name).c_str());
}

// A new file in `folder` for `base`, with `mode`; -1 (errno set) when the folder takes none.
int create_temporary(const std::string& folder, const std::string& base, mode_t mode,
                     std::string& temporary) {
    const std::string prefix =
        temporary_prefix(base, name_max_of(folder)) + std::to_string(long(::getpid())) + "-";
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        temporary = folder + prefix + std::to_string(attempt);
        // Readable too: a PNG is encoded from the rows kept here, and a copy read back.
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    const int error_number = errno;
    temporary.clear();
    errno = error_number;
    return -1;
}

// Gives the new file the target's owner and permissions.
void take_attributes(int fd, const struct stat& existing) {
    ::fchmod(fd, existing.st_mode & 07777);
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
        // Only possible for a privileged user; a failure leaves ours.
        [[maybe_unused]] const int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
    }
}

// Makes a rename durable; a folder that cannot be synced still holds the file.
void sync_folder(const std::string& path) {
    const std::string folder = folder_of(path);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool write_fully(int fd, const char* bytes, size_t count) {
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

// Copies the whole of `from` into `to` from its start; `to` is cut to the copy. Not stopped
// by a stop request: once the target is cut, finishing is the only way to keep a picture.
bool copy_file(int from, int to) {
    if (::ftruncate(to, 0) != 0 || ::lseek(to, 0, SEEK_SET) != 0) return false;
    std::vector<char> buffer(kCopyStep);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        if (!write_fully(to, buffer.data(), size_t(got))) return false;
        at += got;
    }
    return ::fsync(to) == 0;
}

// Moves `from` to a name in `folder` that no file has, trying `file_name`, then names with
// "-2", "-3", ... before `suffix_length` bytes of its end. The new name, or none.
std::optional<std::string> move_to_free_name(const std::string& from, int from_fd,
                                             const std::string& folder,
                                             const std::string& file_name, size_t suffix_length) {
    const long name_max = name_max_of(folder);
    for (int n = 1; n <= kMaxAttempts; ++n) {
        std::string name = file_name;
        size_t keep = suffix_length;
        if (n > 1) {
            const std::string number = "-" + std::to_string(n);
            name.insert(name.size() - std::min(suffix_length, name.size()), number);
            keep += number.size();
        }
        const std::string path = folder + shorten_name(name, keep, name_max);
        if (!from.empty() && folder_of(from) == folder) {
            // The same folder: a link never replaces what is there.
            if (::link(from.c_str(), path.c_str()) == 0) {
                ::unlink(from.c_str());
                sync_folder(path);
                return path;
            }
            if (errno == EEXIST) continue;
            if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return std::nullopt;
        }
        const int to = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (to < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        const bool copied = copy_file(from_fd, to);
        if (::close(to) != 0 || !copied) {
            ::unlink(path.c_str());
            return std::nullopt;
        }
        if (!from.empty()) ::unlink(from.c_str());
        sync_folder(path);
        return path;
    }
    return std::nullopt;
}

}  // namespace

std::string shorten_name(const std::string& file_name, size_t keep, long name_max) {
    const size_t limit = size_t(std::max(name_max, 1L));
    if (file_name.size() <= limit) return file_name;
    keep = std::min(keep, limit);
    return file_name.substr(0, limit - keep) + file_name.substr(file_name.size() - keep);
}

std::string temporary_prefix(const std::string& base, long name_max) {
    const std::string host = host_name();
    // "." base ".tmp-" host "-" pid "-" attempt
    const size_t fixed = 1 + 5 + host.size() + 1 + kPidDigits + 1 + kAttemptDigits;
    const size_t room = size_t(std::max<long>(name_max, 0)) > fixed ? size_t(name_max) - fixed : 0;
    return "." + base.substr(0, room) + ".tmp-" + host + "-";
}

std::optional<long> temporary_owner(const std::string& entry, const std::string& prefix) {
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    const std::string rest = entry.substr(prefix.size());
    const size_t dash = rest.find('-');
    const auto digits = [](const std::string& text) {
        return !text.empty() && text.size() <= kPidDigits &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == std::string::npos || !digits(rest.substr(0, dash)) ||
        !digits(rest.substr(dash + 1))) {
        return std::nullopt;
    }
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    if (pid <= 0 || pid > INT_MAX) return std::nullopt;
    return pid;
}

PictureFile::~PictureFile() {
    discard();
}

void PictureFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (target_fd_ >= 0) ::close(target_fd_);
    target_fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    staging_ = Staging::kNone;
}

void PictureFile::open(const std::string& name, const StopRequest* stop) {
    discard();
    kept_complete_.reset();
    const Target target = resolve_target(name);
    if (target.replace) {
        const std::string folder = folder_of(target.path);
        const std::string base = base_of(target.path);
        remove_stale_temporaries(folder, base);
        fd_ = create_temporary(folder, base, 0666, temporary_);
        target_ = target.path;
        if (fd_ >= 0) {
            if (target.exists) take_attributes(fd_, target.existing);
            staging_ = Staging::kBeside;
            return;
        }
        if (target.exists) {
            // The folder takes no file of ours, the target does: the picture is made in the
            // temporary folder and copied in once complete.
            target_fd_ = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
            if (target_fd_ < 0) file_error(kOpenFailedCode, "cannot create", name, errno);
            const std::string elsewhere = temporary_folder();
            remove_stale_temporaries(elsewhere, base);
            fd_ = create_temporary(elsewhere, base, 0600, temporary_);
            if (fd_ < 0) {
                file_error(kOpenFailedCode, "cannot create a temporary file in", elsewhere, errno);
            }
            staging_ = Staging::kElsewhere;
            return;
        }
    }
    // A device or FIFO is written as it is; opening a FIFO waits for its reader.
    for (;;) {
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EINTR) break;
        throw_if_stopped(stop);
    }
    if (fd_ < 0) file_error(kOpenFailedCode, "cannot create", name, errno);
    target_ = name;
    staging_ = Staging::kDirect;
}

void PictureFile::open_scratch(const std::string& name) {
    discard();
    kept_complete_.reset();
    const Target target = resolve_target(name);
    target_ = target.replace ? target.path : name;
    const std::string base = base_of(target_);
    if (target.replace) {
        remove_stale_temporaries(folder_of(target_), base);
        fd_ = create_temporary(folder_of(target_), base, 0666, temporary_);
        if (fd_ >= 0) {
            staging_ = Staging::kBeside;
            return;
        }
    }
    const std::string elsewhere = temporary_folder();
    remove_stale_temporaries(elsewhere, base);
    fd_ = create_temporary(elsewhere, base, 0600, temporary_);
    if (fd_ < 0) file_error(kOpenFailedCode, "cannot create a temporary file in", elsewhere, errno);
    staging_ = Staging::kElsewhere;
}

bool PictureFile::copy_into_target() {
    int to = target_fd_;
    target_fd_ = -1;
    if (to < 0) to = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (to < 0) return false;
    const bool copied = copy_file(fd_, to);
    return ::close(to) == 0 && copied;
}

void PictureFile::sync_data() {
    // An error reported here is not reported again by the closing fsync.
    if (fd_ >= 0 && ::fdatasync(fd_) != 0) {
        file_error(kWriteFailedCode, "cannot write", target_, errno);
    }
}

void PictureFile::release_replaced_pages() {
    if (staging_ != Staging::kBeside || replaced_pages_released_) return;
    replaced_pages_released_ = true;
#if defined(POSIX_FADV_DONTNEED)
    // Not blocking on whatever may have taken the name meanwhile, and only for a regular file.
    const int fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    ::close(fd);
#endif
}

void PictureFile::commit() {
    if (fd_ < 0) return;
    if (staging_ == Staging::kDirect) {
        const int fd = fd_;
        fd_ = -1;
        staging_ = Staging::kNone;
        if (::close(fd) != 0) file_error(kWriteFailedCode, "cannot write", target_, errno);
        return;
    }
    // The data must be on the disk before the name points at it.
    if (::fsync(fd_) != 0) file_error(kWriteFailedCode, "cannot write", target_, errno);
    int reason = 0;
    if (staging_ == Staging::kBeside) {
        if (::rename(temporary_.c_str(), target_.c_str()) == 0) {
            temporary_.clear();
            discard();
            sync_folder(target_);
            return;
        }
        // A sticky folder refuses to rename over another user's file that we may write.
        reason = errno;
    }
    if (copy_into_target()) {
        discard();
        return;
    }
    if (reason == 0) reason = errno;
    kept_complete_ = keep_as(".complete", false);
    discard();
    file_error(kWriteFailedCode, "cannot put the picture in place as", target_, reason);
}

std::optional<std::string> PictureFile::keep_partial() {
    if (staging_ != Staging::kBeside && staging_ != Staging::kElsewhere) {
        discard();
        return std::nullopt;
    }
    std::optional<std::string> kept = keep_as(".partial", true);
    discard();
    return kept;
}

std::optional<std::string> PictureFile::keep_as(const std::string& suffix, bool replace_beside) {
    if (temporary_.empty() || fd_ < 0) return std::nullopt;
    const std::string base = base_of(target_);
    const size_t dot = base.rfind('.');
    const size_t extension =
        dot != std::string::npos && base.size() - dot <= kMaxExtension ? base.size() - dot : 0;
    const std::string file_name = base + suffix;
    const size_t keep = extension + suffix.size();
    if (staging_ == Staging::kBeside) {
        const std::string folder = folder_of(target_);
        if (replace_beside) {
            const std::string path = folder + shorten_name(file_name, keep, name_max_of(folder));
            if (::rename(temporary_.c_str(), path.c_str()) == 0) {
                temporary_.clear();
                sync_folder(path);
                return path;
            }
        } else if (auto path = move_to_free_name(temporary_, fd_, folder, file_name, keep)) {
            temporary_.clear();
            return path;
        }
    }
    // The target's folder takes nothing more of ours: the temporary folder does.
    const std::string elsewhere = temporary_folder();
    if (auto path = move_to_free_name(temporary_, fd_, elsewhere, file_name, keep)) {
        temporary_.clear();
        return path;
    }
    return std::nullopt;
}

}  // namespace vantrel

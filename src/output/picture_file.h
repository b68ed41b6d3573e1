// Where a picture file goes, and how it gets there without losing what the user already has,
// whatever the format: the bytes are staged in a temporary file and put in place only once
// complete. The encoders (TGA rows, PNG) only write to the descriptor they are given.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "base/stop.h"

namespace vantrel {

class PictureFile {
  public:
    // How the bytes reach the target.
    enum class Staging {
        kNone,       // nothing open
        kBeside,     // a temporary file beside the target, renamed over it
        kElsewhere,  // a temporary file in the temporary folder, copied into the target
        kDirect,     // the target itself: a device, a FIFO
    };

    PictureFile() = default;
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;
    // What was not committed or kept is removed; the target stays as it was.
    ~PictureFile();

    // Prepares to write `name`: a regular file (after following links) or a name that does
    // not exist yet is staged beside it, or, when its folder takes no file, in the temporary
    // folder; anything else is opened directly. Temporary files that earlier runs of this
    // host left for the same name, and whose process is gone, are removed. Class 7, code 804
    // when the target cannot be written; Interrupted when a stop comes while the open waits
    // (a FIFO without a reader).
    void open(const std::string& name, const StopRequest* stop);
    // Stages in the temporary folder, never in the target: the rows of a PNG.
    void open_scratch(const std::string& name);

    int fd() const { return fd_; }
    Staging staging() const { return staging_; }
    const std::string& target() const { return target_; }

    // Makes the bytes written so far durable (fdatasync), before the close; class 7, code 805
    // on failure.
    void sync_data();
    // Drops the cached pages of the file that putting the picture in place will replace, once:
    // dropped by the rename instead, they made it take 2 ms for an 8 MB picture. A hint for a
    // caller with time to spare; the file itself stays as it is.
    void release_replaced_pages();
    // Makes the bytes durable and puts them in place; class 7, code 805 on failure. When a
    // complete file could not be put in place, it is kept under another name: kept_complete.
    void commit();
    // After a failure: keeps the staged bytes (the caller has made them a valid shorter
    // picture) beside the target as "<target>.partial", or in the temporary folder when the
    // target's folder takes no file, and returns the name. None for a direct target or when
    // nothing could be kept.
    std::optional<std::string> keep_partial();
    // Where a complete picture that could not reach the target was kept, if anywhere.
    const std::optional<std::string>& kept_complete() const { return kept_complete_; }

    // Removes the staged file; the target stays as it was.
    void discard();

  private:
    // Keeps the staged file under `file_name` (shortened to the name limit, keeping its
    // end) in the target's folder, else in the temporary folder; the name, or none.
    std::optional<std::string> keep_as(const std::string& suffix, bool replace_beside);
    bool copy_into_target();

    int fd_ = -1;
    int target_fd_ = -1;  // kElsewhere: the target, opened (not cut) to know it is writable
    Staging staging_ = Staging::kNone;
    std::string target_;     // the name the finished file takes (links followed)
    std::string temporary_;  // the staged file's name; empty for none
    std::optional<std::string> kept_complete_;
    bool replaced_pages_released_ = false;
};

// Names of this host's temporary files for `base` (a file name) in a folder: the prefix
// they share, and whether `entry` is one, with the process id it carries.
std::string temporary_prefix(const std::string& base, long name_max);
std::optional<long> temporary_owner(const std::string& entry, const std::string& prefix);

// `file_name` cut to `name_max` bytes, keeping its last `keep` bytes (an extension).
std::string shorten_name(const std::string& file_name, size_t keep, long name_max);

}  // namespace vantrel

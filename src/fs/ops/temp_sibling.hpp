#pragma once
// A file written beside its final name and renamed into place when complete, so that a
// reader never sees a partial file and a failure or cancel leaves the old one intact.
#include <string>
#include <string_view>

namespace corvila::fs {

// ".<name>.<8 random hex digits>.part": hidden, and recognisable as unfinished.
std::string temp_sibling_name(std::string_view name);

class TempSibling {
public:
    // Creates the temporary file (O_EXCL, a fresh name on a clash) in the folder `dirfd`
    // next to `name`, with `mode` before the umask. AppError from the system's error.
    TempSibling(int dirfd, std::string name, unsigned mode = 0600);
    // Unlinks the temporary file unless it was committed.
    ~TempSibling();
    TempSibling(const TempSibling&) = delete;
    TempSibling& operator=(const TempSibling&) = delete;

    int fd() const { return fd_; }
    const std::string& temp_name() const { return temp_; }

    // Closes the file and renames it onto `name`, replacing what is there.
    void commit();
    // The same, but fails with EEXIST (AppError) when `name` exists meanwhile; the
    // temporary file is then removed.
    void commit_no_replace();
    // The same onto `name` instead: false when `name` exists, with the temporary file
    // kept for another name; AppError for any other failure.
    bool try_commit_no_replace(const std::string& name);

private:
    void close_file();
    int dirfd_;
    std::string name_, temp_;
    int fd_ = -1;
    bool done_ = false;
};

} // namespace corvila::fs

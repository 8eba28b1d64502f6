#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

namespace corvila::fs {

// A name taken in a folder: the first free one of `name`, "name (2)", ..., each tried in
// one step, so nothing that appears meanwhile is overwritten. A folder's name is taken
// by making the folder, a file's by an empty placeholder that its temporary sibling
// replaces later.
class ClaimedName {
public:
    // AppError with the system's error when a name fails for another reason than being taken.
    static ClaimedName claim(int dir, std::string_view name, bool folder);

    const std::string& name() const { return name_; }
    // Removes a file's placeholder when nothing replaced it: a copy that failed never got
    // to its final rename.
    void drop_placeholder(int dir) const;

private:
    std::string name_;
    bool placeholder_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

} // namespace corvila::fs

#pragma once
// The freedesktop.org Trash (version 1.0), so that the desktop's own file manager lists
// and restores what this program trashed. An item goes to the home trash; one on another
// file system goes to that file system's own trash instead, never copied across.
#include <sys/types.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::trash {

// Why an item was not trashed, in the written form error messages show:
// Os { code: 18, description: "Invalid cross-device link" }.
class Failure : public std::exception {
public:
    // The system's error number and its description.
    static Failure os(int code);
    static Failure unknown(std::string_view description);
    // The folder that holds an item could not be resolved.
    static Failure canonicalize_path(std::string_view original);
    // A relative path and a current folder that cannot be read.
    static Failure could_not_access(std::string_view target);
    // An item without a folder above it: the root.
    static Failure targeted_root();

    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    explicit Failure(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// What the Trash depends on outside the item: taken from the process, or made up by tests.
struct Environment {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    uid_t uid = 0;
    std::string mountinfo_file = "/proc/self/mountinfo";

    // Read anew on each call: the variables may change while the process runs.
    static Environment of_process();
};

// $XDG_DATA_HOME/Trash, else $HOME/.local/share/Trash; an empty or relative value counts
// as unset. None when neither gives a folder.
std::optional<std::string> home_trash(const Environment& env);

// Where an item went: the trash folder (holding files/ and info/) and its name in there.
struct Trashed {
    std::string trash_dir;
    std::string name;
};

// Moves the item at `full_path` into the Trash. `full_path` is absolute with its folder
// resolved; the item itself is not resolved, so a link is trashed as a link. Its info
// file is written and synced before the item moves, and removed again when the move
// fails. Failure on any error.
Trashed trash_item(const std::string& full_path, const Environment& env);

// "Path=" of an info file: bytes other than "/", letters, digits and -_.!~*'() as %XX.
std::string encode_trash_path(std::string_view path);

// The name given to the n-th item called `name` (n from 2): "a (2).txt", "a.tar (2).gz",
// ".profile (2)", "README (2)".
std::string numbered_name(std::string_view name, unsigned n);

} // namespace corvila::trash

// A home folder of the test's own: HOME and the XDG folders point into it while it lives,
// so preferences, work planes and the desktop log never touch the developer's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testsupport {

class FreshHome {
public:
    // `tag` names the folder, with the process id (tests running side by side give the
    // test's name in it too).
    explicit FreshHome(const std::string& tag) {
        path_ = std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        ::setenv("HOME", path_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
    }
    ~FreshHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A file of the plug-ins' work folder (Application Support + "VPlugSuport/").
    std::string workPath(const std::string& name) const { return (path_ / ".local/share/VPlugSuport" / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport

#include "common/SupportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toolkit/Foundation.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace common {

static URL folderIn(tk::Folder which, std::string_view name) {
    const auto roots = tk::standardFolders(which);
    if (roots.empty() || roots.front().empty()) return std::nullopt;
    std::string path = tk::joinPath(roots.front(), name);
    tk::createDirectories(path);  // a failure shows later as a failed read or write
    return path;
}

URL preferencesFolder() { return folderIn(tk::Folder::Applications, "Velorix"); }
URL workFolder() { return folderIn(tk::Folder::ApplicationSupport, "VPlugSuport"); }

URL applicationDataDirectory(std::string_view prefsFileName) {
    auto folder = preferencesFolder();
    if (!folder) return std::nullopt;
    return tk::joinPath(*folder, prefsFileName);
}

bool isRegularFile(const URL& url) {
    struct stat st{};
    return url && ::stat(url->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

URL workFile(std::string_view name) {
    auto folder = workFolder();
    if (!folder) return std::nullopt;
    return tk::joinPath(*folder, name);
}

std::optional<Data> readDataFromFileAtURL(const URL& url) {
    if (!url) return std::nullopt;
    return tk::readFile(*url);
}

std::optional<Data> readDataFromFileAtURL(const URL& url, std::size_t maxBytes) {
    Data out;
    const auto got = readDataFromFileAtURL(
        url,
        [&](std::size_t n) -> void* {
            out.resize(n);
            return out.data();
        },
        maxBytes);
    if (!got) return std::nullopt;
    out.resize(*got);
    return out;
}

std::optional<std::size_t> readDataFromFileAtURL(const URL& url, const std::function<void*(std::size_t)>& place,
                                                 std::size_t limit) {
    if (!url) return std::nullopt;
    // Not blocking: a named pipe (or a device) at the path would wait for a writer for ever;
    // it is refused below as no plain file, and a plain file reads the same either way.
    const int fd = ::open(url->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::size_t> result;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit);
        std::uint8_t* to = nullptr;
        try {
            to = static_cast<std::uint8_t*>(n ? place(n) : nullptr);
        } catch (...) {
            ::close(fd);
            throw;
        }
        std::size_t got = 0;
        bool failed = n > 0 && !to;
        while (!failed && got < n) {
            const ssize_t r = ::read(fd, to + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) break;  // a file cut while it was read gives what it still held
            failed = r < 0;
            if (!failed) got += static_cast<std::size_t>(r);
        }
        if (!failed) result = got;
    }
    ::close(fd);
    return result;
}

bool writeDataToFileAtURL(const URL& url, const void* bytes, std::size_t size, std::string* error) {
    if (!url) {
        if (error) *error = "there is no folder for it";
        return false;
    }
    return tk::writeFileAtomically(*url, bytes, size, error);
}

bool writeWorkFileAtURL(const URL& url, const void* bytes, std::size_t size, std::string* error) {
    auto fail = [&](const std::string& what, int err) {
        if (error) *error = what + ": " + std::strerror(err);
        return false;
    };
    if (!url || url->empty()) {
        if (error) *error = "there is no folder for it";
        return false;
    }
    const std::string& path = *url;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string hidden(".");
    hidden.append(path, slash == std::string::npos ? 0 : slash + 1, std::string::npos).append(".XXXXXX");
    std::string name = tk::joinPath(dir, hidden);
    const mode_t mode = static_cast<mode_t>(tk::fileModeForWriting(path));
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return fail(path, errno);
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) p += n, left -= static_cast<std::size_t>(n);
    }
    int err = ok ? 0 : (errno ? errno : EIO);
    if (ok && ::fchmod(fd, mode) != 0) ok = false, err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (ok) {
        // Swapped in rather than renamed over: the old file then goes with its pages unwritten,
        // and the new one is not pushed to disk at once as a rename over a file would do.
        // Only over a plain file: anything else is left to rename and its refusals.
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            ::unlink(name.c_str());
            return true;
        }
        if (::rename(name.c_str(), path.c_str()) != 0) ok = false, err = errno;
    }
    if (!ok) {
        ::unlink(name.c_str());
        return fail(path, err);
    }
    return true;
}

std::string pascalToUtf8(const unsigned char* slot, std::size_t slotSize) {
    if (slotSize == 0) return {};
    const std::size_t n = std::min<std::size_t>(slot[0], slotSize - 1);
    return tk::macRomanToUtf8(std::string_view(reinterpret_cast<const char*>(slot + 1), n));
}

}  // namespace common

/*
 * Finds the program's folders and reads and writes whole files in them. The folder functions give
 * no URL when the toolkit names no root, and the read and write functions take that as a plain
 * failure, so callers can chain them unchecked. Settings files share one piece of state, the set
 * behind keptFiles(): readSettingsFile puts a path there when a read fails, and writeSettingsFile
 * then leaves that file alone. The protection works only if the read comes before the write.
 */
#include "common/SupportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <foundation/Files.h>
#include <toolkit/Foundation.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace common {

// Takes the first root the toolkit lists and creates the folder on each call, so asking for a path
// also touches the disk.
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

// stat follows symbolic links, so a link to a regular file passes; a folder, a missing file or an
// absent URL gives false.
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
    // The limit is 4 GiB; the cast makes the shift 64-bit, as 1 << 32 would overflow an int.
    return fdn::readRegularFile(*url, uint64_t(1) << 32);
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
    // The buffer was sized to the room asked for; this trims it to the count the reader reports,
    // so no unfilled tail is returned.
    out.resize(*got);
    return out;
}

std::optional<std::size_t> readDataFromFileAtURL(const URL& url, const std::function<void*(std::size_t)>& place,
                                                 std::size_t limit) {
    if (!url) return std::nullopt;
    return fdn::readRegularFile(*url, limit, place, nullptr, fdn::PastLimit::cut);
}

namespace {
// Common end of the write functions: true on success, otherwise a message with path and reason if
// the caller passed error.
bool replaceAt(const URL& url, const void* bytes, std::size_t size, std::string* error, fdn::ReplaceOptions options) {
    if (!url || url->empty()) {
        if (error) *error = "there is no folder for it";
        return false;
    }
    fdn::FileError why;
    if (fdn::replaceFile(*url, bytes, size, &why, options)) return true;
    if (error) *error = *url + ": " + why.reason;
    return false;
}
}  // namespace

bool writeDataToFileAtURL(const URL& url, const void* bytes, std::size_t size, std::string* error) {
    return replaceAt(url, bytes, size, error, {});
}

bool writeWorkFileAtURL(const URL& url, const void* bytes, std::size_t size, std::string* error) {
    // Scratch made again by the next run: swapped in unsynced, so a write is not pushed to the
    // disk at once.
    fdn::ReplaceOptions scratch;
    scratch.durable = false;
    return replaceAt(url, bytes, size, error, scratch);
}

namespace {
// The settings files of this run that were there but could not be read.
std::set<std::string>& keptFiles() {
    static std::set<std::string> kept;
    // Entries are added but not removed, so a path put here stays kept until the process ends.
    return kept;
}
}  // namespace

// An empty result with why empty means there is no file or no URL; an empty result with why filled
// means the file is there but unreadable, and is now kept.
std::optional<Data> readSettingsFile(const URL& url, std::size_t maxBytes, std::string* why) {
    if (why) why->clear();
    if (!url) return std::nullopt;
    Data out;
    fdn::FileError error;
    const auto got = fdn::readRegularFile(
        *url, maxBytes,
        [&](std::size_t n) -> void* {
            out.resize(n);
            return out.data();
        },
        &error, fdn::PastLimit::cut);
    if (got) {
        out.resize(*got);
        return out;
    }
    // A missing file has nothing to protect, so it is not recorded and a later write may create
    // it.
    if (error.code == ENOENT) return std::nullopt;
    keptFiles().insert(*url);
    if (why) *why = *url + ": " + error.reason;
    return std::nullopt;
}

// Paths are matched as exact strings, so the read and the write must spell the path alike.
bool keptAsItIs(const URL& url) { return url && keptFiles().count(*url) != 0; }

bool writeSettingsFile(const URL& url, const void* bytes, std::size_t size, std::string* error) {
    // Reports success without writing, and leaves error untouched.
    if (keptAsItIs(url)) return true;
    return writeDataToFileAtURL(url, bytes, size, error);
}

std::string pascalToUtf8(const unsigned char* slot, std::size_t slotSize) {
    if (slotSize == 0) return {};
    // The first byte is the length, held to the slot: in a 32-byte slot a length byte of 200 gives
    // 31 characters. A zero slot size has to return earlier, as the subtraction would wrap.
    const std::size_t n = std::min<std::size_t>(slot[0], slotSize - 1);
    return tk::macRomanToUtf8(std::string_view(reinterpret_cast<const char*>(slot + 1), n));
}

}  // namespace common

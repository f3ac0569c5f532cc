#include "common/SupportFiles.h"

#include <toolkit/Foundation.h>

#include <algorithm>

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

URL workFile(std::string_view name) {
    auto folder = workFolder();
    if (!folder) return std::nullopt;
    return tk::joinPath(*folder, name);
}

std::optional<Data> readDataFromFileAtURL(const URL& url) {
    if (!url) return std::nullopt;
    return tk::readFile(*url);
}

bool writeDataToFileAtURL(const URL& url, const void* bytes, std::size_t size, std::string* error) {
    if (!url) {
        if (error) *error = "there is no folder for it";
        return false;
    }
    return tk::writeFileAtomically(*url, bytes, size, error);
}

std::string pascalToUtf8(const unsigned char* slot, std::size_t slotSize) {
    if (slotSize == 0) return {};
    const std::size_t n = std::min<std::size_t>(slot[0], slotSize - 1);
    return tk::macRomanToUtf8(std::string_view(reinterpret_cast<const char*>(slot + 1), n));
}

}  // namespace common

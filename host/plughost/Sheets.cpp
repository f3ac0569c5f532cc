// --sheets DIR: a copy of every file the plug-ins write for the designer (sheets, exports,
// printed pages) in a folder of their choosing, beside the one the plug-in keeps them in.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <foundation/Files.h>
#include <foundation/Printable.h>

#include "Plughost.h"
#include "Terminal.h"

namespace plughost {
namespace {

std::string gSheets;
std::atomic<bool> gCopyFailed{false};
std::mutex gCopying;

// `from` streamed into the replacement: a sheet can be hundreds of megabytes.
bool copyBytes(const std::string& from, fdn::FileReplacement& to, fdn::FileError& why) {
    const int in = fdn::openRegularFile(from, O_RDONLY, &why);
    if (in < 0) return false;
    std::vector<char> block(size_t(1) << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = {errno, std::strerror(errno)};
            ok = false;
        }
        if (n <= 0) break;
        if (!to.write(block.data(), size_t(n))) break;
    }
    ::close(in);
    return ok;
}

}  // namespace

void setSheetsFolder(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string folder = fs::absolute(dir, ec).lexically_normal().string();
    if (ec) throw UsageError("--sheets " + fdn::printable(dir) + ": " + ec.message());
    fs::create_directories(folder, ec);
    fdn::FileError why;
    if (!fs::is_directory(folder)) throw UsageError("--sheets " + fdn::printable(dir) + ": it is no folder");
    if (!fdn::checkFolderWritable(folder, &why)) throw UsageError("--sheets " + fdn::printable(why.reason));
    gSheets = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

void copyIntoSheets(const std::string& path) {
    if (gSheets.empty()) return;
    const std::lock_guard lock(gCopying);
    const std::string leaf = std::filesystem::path(path).filename().string();
    const std::string to = gSheets + "/" + leaf;
    if (to == path) return;  // written there already
    fdn::ReplaceOptions options;
    options.keepEarlier = true;  // the designer's folder: a copy of an earlier run stays
    fdn::FileReplacement file(to, options);
    fdn::FileError why;
    const bool read = file.ok() && copyBytes(path, file, why);
    if (!read && why.code) file.fail(why.code);
    if (read && file.putInPlace()) {
        if (!file.keptAs().empty()) say("kept: " + fdn::printable(to) + " as " + fdn::printable(file.keptAs()));
        say("copied: " + fdn::printable(to));
        return;
    }
    gCopyFailed = true;
    sayError("not copied to " + fdn::printable(gSheets) + ": " + fdn::printable(to) + ": " +
             fdn::printable(why.code ? why.reason : file.error().reason));
}

bool sheetCopyFailed() { return gCopyFailed; }

}  // namespace plughost

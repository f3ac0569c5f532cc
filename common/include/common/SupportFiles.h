// Support files of the windowed plug-ins: the preferences folder ("Velorix/" in the first
// Applications folder), the work folder ("VPlugSuport/" in the first Application Support
// folder), whole-file reads and atomic whole-file writes.
//
// A URL is a path here; an empty optional stands for nil (no such standard folder), and
// reads from or writes to nil do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

using URL = std::optional<std::string>;
using Data = std::vector<std::uint8_t>;

// "Velorix/" under the first Applications folder, created with its parents (a failure is
// ignored). nil without an Applications folder.
URL preferencesFolder();
// "VPlugSuport/" under the first Application Support folder, created likewise.
URL workFolder();
// The plug-in's preferences file in the preferences folder.
URL applicationDataDirectory(std::string_view prefsFileName);
// A file in the work folder.
URL workFile(std::string_view name);

// True when url names a plain file (or a link to one): a pipe or a device in a file's place
// would hold a read open for ever.
bool isRegularFile(const URL& url);

// The whole file (4 GB at most); nil when it cannot be read or is no plain file, which is
// refused unopened, never waited on.
std::optional<Data> readDataFromFileAtURL(const URL& url);
// The file's first `maxBytes` bytes (all of a shorter file), for files that hold one record
// of a known size: however large the file, no more than that is read or held. nil when it
// cannot be opened or read, or is no plain file.
std::optional<Data> readDataFromFileAtURL(const URL& url, std::size_t maxBytes);
// The file (its first `limit` bytes at most) read straight into the memory that `place`
// gives for that count, so a large file is not read into a Data and copied again. The count
// read; 0 for an empty file (`place` is not asked); nil when the file cannot be opened or
// read, or `place` gives no memory.
std::optional<std::size_t> readDataFromFileAtURL(const URL& url, const std::function<void*(std::size_t)>& place,
                                                 std::size_t limit = SIZE_MAX);
// Writes through a temporary file moved into place. True on success, so a caller can tell
// the designer when a file they asked for was not written; `error` then says why.
bool writeDataToFileAtURL(const URL& url, const void* bytes, std::size_t size, std::string* error = nullptr);
inline bool writeDataToFileAtURL(const URL& url, const Data& data) {
    return writeDataToFileAtURL(url, data.data(), data.size());
}
// Atomic as writeDataToFileAtURL (readers see the old file or the new one whole), but not
// flushed to disk: for work files that every run writes anew and reads back at once, whose
// loss in a crash costs nothing.
bool writeWorkFileAtURL(const URL& url, const void* bytes, std::size_t size, std::string* error = nullptr);

// A settings file (a plug-in's preferences, the repeat's settings, a saved state): its first
// `maxBytes` bytes, as the one-record read above. nil for a missing file (`why` empty) and for
// one that is there but cannot be read (no access, no plain file, an error of the disk), whose
// reason `why` gives, naming the file: that file is then left as it is for the rest of the
// run, so that what it holds is never written over by a run that could not see it.
std::optional<Data> readSettingsFile(const URL& url, std::size_t maxBytes, std::string* why = nullptr);
// Whether `url` is a settings file that could not be read in this run.
bool keptAsItIs(const URL& url);
// writeDataToFileAtURL for a settings file the plug-in saves by itself (at OK, Cancel, before
// an undo step): a file that could not be read in this run is left alone and the call gives
// true, the designer having been told so when it was not read.
bool writeSettingsFile(const URL& url, const void* bytes, std::size_t size, std::string* error = nullptr);
inline bool writeSettingsFile(const URL& url, const Data& data, std::string* error = nullptr) {
    return writeSettingsFile(url, data.data(), data.size(), error);
}

// Pascal text of a record slot as UTF-8 (the records hold MacRoman).
std::string pascalToUtf8(const unsigned char* slot, std::size_t slotSize);

}  // namespace common

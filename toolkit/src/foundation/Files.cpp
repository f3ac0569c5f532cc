// Standard folders and whole-file reads and writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "toolkit/Foundation.h"

#include <foundation/Files.h>

namespace fs = std::filesystem;

namespace tk {
namespace {

// Finds the user's standard folders from environment variables, joins paths, and reads, writes,
// copies, moves and deletes whole files. A missing HOME travels up from the small path helpers as
// an empty string, which callers must treat as "no such folder". Copying, and moving across file
// systems, build on readFile and writeFileAtomically. Failures come back as false or nullopt, with
// a message only when the caller passed an error string. The two announcement hooks are global
// state behind one mutex.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The size test protects the root: "/data//" becomes "/data", but "/" stays "/" instead of turning
// empty.
std::string trimSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// An XDG variable counts only when it holds an absolute path, as the XDG rules say.
std::string xdg(const char* name, const char* fallbackUnderHome) {
  std::string v = env(name);
  if (!v.empty() && v[0] == '/') return trimSlash(v);
  std::string home = env("HOME");
  if (home.empty()) return {};
  return joinPath(trimSlash(home), fallbackUnderHome);
}

void setError(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
}

}  // namespace

std::string standardFolder(Folder f) {
  switch (f) {
    case Folder::Applications: return xdg("XDG_CONFIG_HOME", ".config");
    case Folder::ApplicationSupport: return xdg("XDG_DATA_HOME", ".local/share");
    case Folder::Desktop: return xdg("XDG_DESKTOP_DIR", "Desktop");
    case Folder::Home: return env("HOME").empty() ? std::string() : trimSlash(env("HOME"));
    case Folder::HostData: {
      std::string d = xdg("XDG_DATA_HOME", ".local/share");
      // An empty folder must pass through as it is, because joinPath("", "plughost") would give
      // the relative path "plughost".
      return d.empty() ? d : joinPath(d, "plughost");
    }
    case Folder::Thumbnails: {
      std::string home = env("HOME");
      return home.empty() ? home : joinPath(trimSlash(home), ".cache/thumbnails");
    }
  }
  return {};
}

std::vector<std::string> standardFolders(Folder f) {
  std::string one = standardFolder(f);
  if (one.empty()) return {};
  return {one};
}

// Adds a slash only where dir lacks one and drops leading slashes from name, so "/a/" with "/b"
// gives "/a/b". With an empty dir the name comes back unchanged, leading slashes included.
std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  out += name;
  return out;
}

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool fileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectories(const std::string& path, std::string* error) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // Success is judged by the folder being there afterwards, so one that already existed counts
  // too.
  if (isDirectory(path)) return true;
  if (error) *error = path + ": " + (ec ? ec.message() : std::string("not a folder"));
  return false;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> out;
  std::error_code ec;
  // Errors end the loop instead of throwing; an unreadable folder therefore gives an empty list.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  // Directory order is unspecified, so sorting gives callers a repeatable one.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return uint64_t(st.st_size);
}

bool removeItem(const std::string& path, std::string* error) {
  std::error_code ec;
  // Removes a folder with all its contents and returns how many items went; zero means the path
  // did not exist, which is reported as a failure here.
  auto n = fs::remove_all(path, ec);
  if (ec || n == 0) {
    if (error) *error = path + ": " + (ec ? ec.message() : std::string("no such file"));
    return false;
  }
  return true;
}

// Across file systems the original goes only after the copy has succeeded. If that removal fails,
// the result is false although both files exist. A folder is not copied this way and fails with
// the rename error.
bool moveItem(const std::string& from, const std::string& to, std::string* error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // Across file systems a file is copied, then the original removed.
  if (errno == EXDEV && !isDirectory(from))
    return copyFile(from, to, error) && removeItem(from, error);
  setError(error, from + " -> " + to, errno);
  return false;
}

bool copyFile(const std::string& from, const std::string& to, std::string* error) {
  auto bytes = readFile(from, error);
  return bytes && writeFileAtomically(to, *bytes, error);
}

std::optional<std::vector<uint8_t>> readFile(const std::string& path, std::string* error,
                                             uint64_t maxBytes) {
  fdn::FileError why;
  auto bytes = fdn::readRegularFile(path, maxBytes, &why);
  if (!bytes && error) *error = path + ": " + why.reason;
  return bytes;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string* error) {
  fdn::FileError why;
  if (fdn::replaceFile(path, data, size, &why)) return true;
  if (error) *error = path + ": " + why.reason;
  return false;
}

namespace {
std::mutex gWrittenMutex;
WrittenHook gWrittenHook;
KeptHook gKeptHook;
}  // namespace

KeptHook setKeptHook(KeptHook hook) {
  const std::lock_guard lock(gWrittenMutex);
  // The swap leaves the former hook in the parameter, so the caller gets it back and can restore
  // it later.
  std::swap(gKeptHook, hook);
  return hook;
}

void announceKept(const std::string& path, const std::string& keptAs) {
  KeptHook hook;
  {
    const std::lock_guard lock(gWrittenMutex);
    hook = gKeptHook;
  }
  if (hook) hook(path, keptAs);
}

WrittenHook setWrittenHook(WrittenHook hook) {
  const std::lock_guard lock(gWrittenMutex);
  std::swap(gWrittenHook, hook);
  return hook;
}

void announceWritten(const std::string& path) {
  WrittenHook hook;
  {
    const std::lock_guard lock(gWrittenMutex);
    // The hook is copied under the lock and called after its release, so it may itself call
    // setWrittenHook without deadlock.
    hook = gWrittenHook;
  }
  if (hook) hook(path);
}

bool writeFile(const std::string& path, const void* data, size_t size, std::string* error) {
  // Never in place: a file written in place is cut by a kill and changed through its links.
  return writeFileAtomically(path, data, size, error);
}

}  // namespace tk

// The work folder held by one run of the filter's window: runs on one home share the plane
// files, so a second run is refused while another's window is open (docs/ARCHITECTURE.md).
#include "PinxoraControler.h"

#include <common/SupportFiles.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {
int gHold = -1;
}

bool PinxoraControler::holdWorkFolder(long* holder) {
    if (holder) *holder = 0;
    if (gHold >= 0) return true;
    // A file of the filter's own, not the folder: the repeat holds the folder itself for a
    // moment, and must not wait for a window of the filter. A record lock, so that a run
    // refused can name the process that holds it.
    const common::URL url = common::workFile("com_VlxPnxRun.lock");
    if (!url) return true;  // no work folder: nothing to share, and the planes are told failing
    const int fd = ::open(url->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return true;
    // A holder that lets go between the two calls is tried again, a few times at most.
    for (int attempt = 0; attempt < 4; ++attempt) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &lock) == 0) {
            gHold = fd;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno != EACCES && errno != EAGAIN) break;  // a file system without locks
        struct flock held {};
        held.l_type = F_WRLCK;
        held.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &held) != 0) break;
        if (held.l_type == F_UNLCK) continue;
        if (holder) *holder = static_cast<long>(held.l_pid);
        ::close(fd);
        return false;
    }
    // Without a lock to take the run goes on as before.
    ::close(fd);
    return true;
}

void PinxoraControler::releaseWorkFolder() {
    if (gHold < 0) return;
    ::close(gHold);
    gHold = -1;
}

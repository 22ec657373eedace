/*
 * Scans the temp directory and /dev/shm for names with a given prefix, takes a process id out of
 * each match and unlinks the entry once its checks pass. The removers share a pattern: parse the
 * name strictly, settle which process owns the object, then let ownedBy confirm its type and user.
 * Failed directory opens and unlinks are ignored, so a sweep is best effort.
 */
#include "proxy/Leftovers.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "orm/Filesystem.h"

namespace KQBrowserProxy {
namespace leftovers {

namespace {

const char shmDirectory[] = "/dev/shm";

// Reads the decimal process id at text[at...]; at moves past it. False when there is none.
bool readPid(const std::string& text, size_t& at, pid_t& pid) {
    const size_t begin = at;
    long long value = 0;
    // Ten digits suffice for 2147483647. An eleventh stays at text[at], where the callers' checks
    // on the following characters reject the name.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 10)
        value = value * 10 + (text[at++] - '0');
    if (at == begin || value <= 0 || value > 0x7fffffff) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// The child's id that ends a frame memory name "...-<child>".
bool frameOwner(const std::string& name, pid_t& child) {
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos) return false;
    size_t at = dash + 1;
    return readPid(name, at, child) && at == name.size();
}

void forEachEntry(const std::string& directory, const std::function<void(const std::string&)>& visit) {
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) visit(entry->d_name);
    closedir(dir);
}

bool ownedBy(const std::string& path, bool fifo) {
    struct stat info;
    // lstat judges a symbolic link itself, not its target, so a link never passes as a FIFO or
    // regular file.
    if (lstat(path.c_str(), &info) != 0 || info.st_uid != geteuid()) return false;
    return fifo ? S_ISFIFO(info.st_mode) : S_ISREG(info.st_mode);
}

}  // namespace

// Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone counts
// as gone.
bool processGone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

void removeChannelFifos(const std::string& prefix) {
    const std::string directory = Orm::Filesystem::getTempDir().str();
    const std::string start = "ormp-" + prefix;
    forEachEntry(directory, [&](const std::string& name) {
        if (name.compare(0, start.size(), start) != 0) return;
        size_t at = start.size();
        pid_t host = 0;
        if (!readPid(name, at, host) || name.size() != at + 2 || name[at] != '-' ||
            (name[at + 1] != 'i' && name[at + 1] != 'o'))
            return;
        const std::string path = directory + "/" + name;
        if (processGone(host) && ownedBy(path, true)) unlink(path.c_str());
    });
}

void removeSharedMemory(const std::string& prefix) {
    forEachEntry(shmDirectory, [&](const std::string& name) {
        if (name.compare(0, prefix.size(), prefix) != 0) return;
        size_t at = prefix.size();
        pid_t owner = 0;
        if (!readPid(name, at, owner)) return;
        const std::string rest = name.substr(at);
        if (rest == "s" || rest == "r") {
            // a queue: the host's
        } else if (rest.compare(0, 2, "-f") != 0 || !frameOwner(rest, owner)) {
            return;
        }
        if (processGone(owner) && ownedBy(std::string(shmDirectory) + "/" + name, false))
            shm_unlink(("/" + name).c_str());
    });
}

// There is no processGone test: after the reap the id may already belong to a new process.
void removeFrameMemoryOf(const std::string& channel, pid_t child) {
    const std::string start = channel + "-f";
    forEachEntry(shmDirectory, [&](const std::string& name) {
        pid_t owner = 0;
        if (name.compare(0, start.size(), start) != 0 || !frameOwner(name, owner) || owner != child) return;
        if (ownedBy(std::string(shmDirectory) + "/" + name, false)) shm_unlink(("/" + name).c_str());
    });
}

}  // namespace leftovers
}  // namespace KQBrowserProxy

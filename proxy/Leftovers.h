#pragma once
// What a killed host or child of this user leaves behind (FIFOs, message queues, frame memory),
// found by the process ids that the names carry and removed once that process is gone. Only
// objects of this user are touched.

#include <sys/types.h>

#include <string>

namespace KQBrowserProxy {
namespace leftovers {

// True when no process of that id exists (any user's).
bool processGone(pid_t pid);

// The FIFOs "<tmp>/ormp-<prefix><host>-i" and "-o" whose host is gone.
void removeChannelFifos(const std::string& prefix);

// Shared memory named after a channel "<prefix><host>": its message queues "<channel>s" and
// "<channel>r" once the host is gone, and frame memory "<channel>-f...-<child>" once the child
// that made it is gone.
void removeSharedMemory(const std::string& prefix);

// The frame memory that the child of this channel with this id made, after it has exited.
void removeFrameMemoryOf(const std::string& channel, pid_t child);

}  // namespace leftovers
}  // namespace KQBrowserProxy

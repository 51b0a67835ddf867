#include "ipc/SocketHandle.h"

#include <sys/socket.h>
#include <unistd.h>

namespace orb {

SocketHandle::~SocketHandle() { ::close(fd_); }

void SocketHandle::shutDown() {
    // Marked first: a loop that wakes up reads the mark and ends quietly.
    if (shutDown_.exchange(true, std::memory_order_acq_rel)) return;
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace orb

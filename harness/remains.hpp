// What a run's uid can leave where every process reaches: files in /tmp,
// /var/tmp and /dev/shm, System V IPC objects, POSIX message queues and
// keys. Where the run had no namespaces of its own to take them away with
// it, they are removed after it, once its processes are gone.
#pragma once

#include <sys/types.h>

namespace harness {

// Removes, as id, everything that id owns in those places.
void remove_remains(uid_t id);

} // namespace harness

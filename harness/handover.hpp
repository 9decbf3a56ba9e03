// A descriptor handed from one process to another over a Unix socket,
// with one byte beside it: the kernel gives the receiver a descriptor of
// its own for the same open file.
#pragma once

namespace harness {

// Whether socket took fd whole.
bool send_descriptor(int socket, int fd);

// The descriptor the next message carried, close-on-exec; -1 where none
// came (the sender ended without one).
int receive_descriptor(int socket);

} // namespace harness

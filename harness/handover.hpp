// A descriptor handed from one process to another over a Unix socket,
// with bytes beside it: the kernel gives the receiver a descriptor of its
// own for the same open file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>

namespace harness {

// Whether socket took the message whole: the bytes, and fd with them where
// it is not -1.
bool send_with(int socket, std::span<const std::byte> bytes, int fd);

// The next message's bytes, as many as fit, into bytes; fd becomes the
// descriptor it carried, close-on-exec, or -1. The count of bytes read: 0
// where the other end has closed, -1 where the receive failed.
ssize_t receive_with(int socket, std::span<std::byte> bytes, int &fd);

} // namespace harness

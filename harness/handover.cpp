/*
 * Passes bytes and at most one descriptor, as SCM_RIGHTS control data, through a Message laid over
 * the caller's own buffer, and retries a call that a signal interrupts.
 */
#include "handover.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace harness {
namespace {

// Bytes, with room beside them for one descriptor. It points into
// itself, so it stays where it is made.
struct Message {
	iovec data;
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	msghdr header{};

	Message(void *bytes, std::size_t size) : data{ bytes, size }
	{
		header.msg_iov = &data;
		header.msg_iovlen = 1;
		header.msg_control = control;
		header.msg_controllen = sizeof control;
	}
	Message(const Message &) = delete;
	Message &operator=(const Message &) = delete;
};

} // namespace

bool
send_with(int socket, std::span<const std::byte> bytes, int fd)
{
	// sendmsg reads the bytes alone.
	Message m(const_cast<std::byte *>(bytes.data()), bytes.size());
	if (fd == -1) {
		// The zeroed control buffer would be read as a header of length 0, which the kernel
		// refuses with EINVAL.
		m.header.msg_control = nullptr;
		m.header.msg_controllen = 0;
	} else {
		cmsghdr *c = CMSG_FIRSTHDR(&m.header);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
	}
	ssize_t n;
	// MSG_NOSIGNAL turns a closed peer into EPIPE, and so false, instead of a SIGPIPE.
	while ((n = sendmsg(socket, &m.header, MSG_NOSIGNAL)) == -1 &&
	    errno == EINTR) {
	}
	return n == static_cast<ssize_t>(bytes.size());
}

ssize_t
receive_with(int socket, std::span<std::byte> bytes, int &fd)
{
	fd = -1;
	Message m(bytes.data(), bytes.size());
	ssize_t n;
	while ((n = recvmsg(socket, &m.header, MSG_CMSG_CLOEXEC)) == -1 &&
	    errno == EINTR) {
	}
	// A failed recvmsg leaves msg_controllen as it was set, so the control buffer counts only
	// after bytes came; otherwise fd stays -1.
	const cmsghdr *c = n > 0 ? CMSG_FIRSTHDR(&m.header) : nullptr;
	if (c != nullptr && c->cmsg_level == SOL_SOCKET &&
	    c->cmsg_type == SCM_RIGHTS)
		std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
	return n;
}

} // namespace harness

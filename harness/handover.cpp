#include "handover.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace harness {
namespace {

// One byte, with room beside it for one descriptor. It points into
// itself, so it stays where it is made.
struct Message {
	char byte = 0;
	iovec data{ &byte, 1 };
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	msghdr header{};

	Message()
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
send_descriptor(int socket, int fd)
{
	Message m;
	cmsghdr *c = CMSG_FIRSTHDR(&m.header);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof(int));
	std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
	ssize_t n;
	while ((n = sendmsg(socket, &m.header, MSG_NOSIGNAL)) == -1 &&
	    errno == EINTR) {
	}
	return n == 1;
}

int
receive_descriptor(int socket)
{
	Message m;
	ssize_t n;
	while ((n = recvmsg(socket, &m.header, MSG_CMSG_CLOEXEC)) == -1 &&
	    errno == EINTR) {
	}
	if (n != 1)
		return -1;
	const cmsghdr *c = CMSG_FIRSTHDR(&m.header);
	if (c == nullptr || c->cmsg_level != SOL_SOCKET ||
	    c->cmsg_type != SCM_RIGHTS)
		return -1;
	int fd;
	std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
	return fd;
}

} // namespace harness

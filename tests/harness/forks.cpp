/*
 * Subscribes to the kernel's process events over a netlink connector socket, then picks one
 * parent's forks out of what queued up. The constructor must run before the forks of interest,
 * since events gather in the socket buffer until of() drains them. If any setup step fails, fd_
 * stays -1 and of() returns nullopt.
 */
#include "forks.hpp"

#include <sys/socket.h>

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace harness {
namespace {

// Room for the events of the whole machine while a run lasts.
constexpr int buffer_bytes = 8 << 20;

} // namespace

Forks::Forks()
{
	int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
	    NETLINK_CONNECTOR);
	if (fd == -1)
		return;
	sockaddr_nl address{};
	address.nl_family = AF_NETLINK;
	address.nl_groups = CN_IDX_PROC;
	// A netlink header, a connector header, and the request to listen.
	const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
	nlmsghdr header{};
	// 16 bytes of netlink header, 20 of connector header and 4 of op: 40.
	header.nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof op);
	header.nlmsg_type = NLMSG_DONE;
	header.nlmsg_pid = static_cast<__u32>(getpid());
	cn_msg connector{};
	connector.id = { CN_IDX_PROC, CN_VAL_PROC };
	connector.len = sizeof op;
	alignas(
	    nlmsghdr) char listen[NLMSG_SPACE(sizeof(cn_msg) + sizeof op)] = {};
	std::memcpy(listen, &header, sizeof header);
	std::memcpy(NLMSG_DATA(listen), &connector, sizeof connector);
	std::memcpy(static_cast<char *>(NLMSG_DATA(listen)) + sizeof connector,
	    &op, sizeof op);
	// The buffer grows before bind and send, so it is at full size when the first event can
	// arrive.
	if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer_bytes,
		sizeof buffer_bytes) != 0 ||
	    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) !=
		0 ||
	    send(fd, listen, header.nlmsg_len, 0) !=
		static_cast<ssize_t>(header.nlmsg_len)) {
		close(fd);
		return;
	}
	fd_ = fd;
}

Forks::~Forks()
{
	if (fd_ != -1)
		close(fd_);
}

std::optional<std::vector<pid_t>>
Forks::of(pid_t parent) const
{
	if (fd_ == -1)
		return std::nullopt;
	std::vector<pid_t> children;
	bool heard = false;
	alignas(nlmsghdr) char buffer[4096];
	ssize_t n;
	// Reading consumes the events: a second call sees only later ones. The socket is nonblocking,
	// so an empty queue ends the loop with EAGAIN.
	while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0) {
		for (auto *header = reinterpret_cast<nlmsghdr *>(buffer);
		     NLMSG_OK(header, static_cast<unsigned>(n));
		     header = NLMSG_NEXT(header, n)) {
			cn_msg connector;
			proc_event event;
			const char *data =
			    static_cast<const char *>(NLMSG_DATA(header));
			std::memcpy(&connector, data, sizeof connector);
			if (connector.len < sizeof event)
				continue;
			// Copied out because the event starts 36 bytes into the message, which need not suit
			// its alignment.
			std::memcpy(
			    &event, data + sizeof connector, sizeof event);
			// Any full-sized event counts, so an empty list means events came but none was a fork
			// by parent.
			heard = true;
			const auto &fork = event.event_data.fork;
			// A new process, not a thread of one.
			if (event.what == proc_event::PROC_EVENT_FORK &&
			    fork.parent_tgid == parent &&
			    fork.child_pid == fork.child_tgid)
				children.push_back(fork.child_tgid);
		}
	}
	// ENOBUFS: the kernel dropped events, which may have been these.
	if (errno != EAGAIN || !heard)
		return std::nullopt;
	return children;
}

} // namespace harness

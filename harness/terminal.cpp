#include "terminal.hpp"

#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "namespaces.hpp"

namespace harness {
namespace {

// A new devpts instance as a detached mount; -1 where this process may
// not make one.
int
mount_devpts()
{
	int fs = fsopen("devpts", FSOPEN_CLOEXEC);
	if (fs == -1)
		return -1;
	int mounted = -1;
	if (fsconfig(fs, FSCONFIG_SET_STRING, "ptmxmode", "0666", 0) == 0 &&
	    fsconfig(fs, FSCONFIG_SET_STRING, "mode", "0620", 0) == 0 &&
	    fsconfig(fs, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0)
		mounted = fsmount(
		    fs, FSMOUNT_CLOEXEC, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NOEXEC);
	close(fs);
	return mounted;
}

// A user may mount devpts only in a user namespace of their own: a child
// makes one there and hands it over, the instance outliving the child.
int
mount_devpts_through_user()
{
	int ends[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
		return -1;
	const std::string users = user_map();
	const std::string groups = group_map();
	pid_t child = fork();
	if (child == 0) {
		close(ends[0]);
		int mounted = -1;
		if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
		    write_setting({ "/proc/self/setgroups", "deny" }) &&
		    write_setting({ "/proc/self/uid_map", users.c_str() }) &&
		    write_setting({ "/proc/self/gid_map", groups.c_str() }))
			mounted = mount_devpts();
		if (mounted == -1)
			_exit(1);
		char byte = 0;
		struct iovec data = { &byte, 1 };
		alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
		struct msghdr message = {};
		message.msg_iov = &data;
		message.msg_iovlen = 1;
		message.msg_control = control;
		message.msg_controllen = sizeof control;
		struct cmsghdr *c = CMSG_FIRSTHDR(&message);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		std::memcpy(CMSG_DATA(c), &mounted, sizeof(int));
		_exit(sendmsg(ends[1], &message, 0) == 1 ? 0 : 1);
	}
	close(ends[1]);
	int mounted = -1;
	if (child > 0) {
		char byte;
		struct iovec data = { &byte, 1 };
		alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
		struct msghdr message = {};
		message.msg_iov = &data;
		message.msg_iovlen = 1;
		message.msg_control = control;
		message.msg_controllen = sizeof control;
		if (recvmsg(ends[0], &message, MSG_CMSG_CLOEXEC) == 1) {
			struct cmsghdr *c = CMSG_FIRSTHDR(&message);
			if (c != nullptr && c->cmsg_type == SCM_RIGHTS)
				std::memcpy(
				    &mounted, CMSG_DATA(c), sizeof(int));
		}
		while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
		}
	}
	close(ends[0]);
	return mounted;
}

// The devpts of this process's own, made at its first call; -1 where
// none can be made.
int
own_devpts()
{
	static const int made = [] {
		int mounted = mount_devpts();
		return mounted != -1 ? mounted : mount_devpts_through_user();
	}();
	return made;
}

int
check(int result, const char *what)
{
	if (result == -1)
		throw std::system_error(errno, std::generic_category(), what);
	return result;
}

// Whether /dev/ptmx finds its devpts at /dev/pts.
bool
system_terminals()
{
	int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (master == -1)
		return errno != ENODEV && errno != ENOENT;
	close(master);
	return true;
}

} // namespace

void
provide_terminals()
{
	if (system_terminals())
		return;
	// Private first, the mount that holds /dev/pts: a mount of ours
	// must not reach the system's /dev/pts through its propagation.
	if (unshare(CLONE_NEWNS) != 0 ||
	    (mount(nullptr, "/dev", nullptr, MS_REC | MS_PRIVATE, nullptr) !=
		    0 &&
		mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) !=
		    0))
		return;
	int devpts = mount_devpts();
	if (devpts == -1)
		return;
	move_mount(devpts, "", AT_FDCWD, "/dev/pts", MOVE_MOUNT_F_EMPTY_PATH);
	close(devpts);
}

Terminal
open_terminal()
{
	Terminal t;
	t.ours = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	// ENODEV: /dev/ptmx finds no devpts beside it, at /dev/pts.
	if (t.ours == -1 && (errno == ENODEV || errno == ENOENT)) {
		const int saved = errno;
		const int devpts = own_devpts();
		if (devpts != -1)
			t.ours = openat(
			    devpts, "ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
		else
			errno = saved;
	}
	check(t.ours, "posix_openpt");
	try {
		check(unlockpt(t.ours), "unlockpt");
		// By the master itself, not by its name: a devpts of our own
		// is mounted nowhere.
		t.theirs = check(
		    ioctl(t.ours, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC),
		    "TIOCGPTPEER");
	} catch (...) {
		close(t.ours);
		throw;
	}
	return t;
}

const std::string &
terminals_missing()
{
	static const std::string why = [] {
		try {
			Terminal t = open_terminal();
			close(t.ours);
			close(t.theirs);
			return std::string();
		} catch (const std::system_error &e) {
			if (e.code().value() == ENODEV ||
			    e.code().value() == ENOENT)
				return std::string(
				    "no devpts at /dev/pts, and none may be "
				    "mounted here");
			return std::string(e.what());
		}
	}();
	return why;
}

} // namespace harness

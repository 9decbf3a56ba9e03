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
#include <cstddef>
#include <cstring>
#include <string>
#include <system_error>

#include "check.hpp"
#include "descriptor.hpp"
#include "handover.hpp"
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
	Descriptor ours(ends[0]);
	Descriptor theirs(ends[1]);
	const std::string users = user_map();
	const std::string groups = group_map();
	pid_t child = fork();
	if (child == 0) {
		int mounted = -1;
		if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
		    write_setting({ "/proc/self/setgroups", "deny" }) &&
		    write_setting({ "/proc/self/uid_map", users.c_str() }) &&
		    write_setting({ "/proc/self/gid_map", groups.c_str() }))
			mounted = mount_devpts();
		const std::byte byte{};
		_exit(mounted != -1 &&
			    send_with(theirs.get(), { &byte, 1 }, mounted)
			? 0
			: 1);
	}
	theirs.reset();
	if (child == -1)
		return -1;
	std::byte byte;
	int mounted;
	receive_with(ours.get(), { &byte, 1 }, mounted);
	while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
	}
	return mounted;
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

Terminals::Terminals()
{
	if (!system_terminals()) {
		own_devpts_.reset(mount_devpts());
		if (!own_devpts_.open())
			own_devpts_.reset(mount_devpts_through_user());
	}
	try {
		open();
	} catch (const std::system_error &e) {
		missing_ =
		    e.code().value() == ENODEV || e.code().value() == ENOENT
		    ? "no devpts at /dev/pts, and none may be mounted here"
		    : e.what();
	}
}

Terminal
Terminals::open() const
{
	Terminal t;
	if (own_devpts_.open())
		t.ours.reset(check(openat(own_devpts_.get(), "ptmx",
				       O_RDWR | O_NOCTTY | O_CLOEXEC),
		    "open ptmx of the runner's own devpts"));
	else
		// ENODEV: /dev/ptmx finds no devpts beside it, at /dev/pts.
		t.ours.reset(check(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC),
		    "posix_openpt"));
	check(unlockpt(t.ours.get()), "unlockpt");
	// By the master itself, not by its name: a devpts of our own is
	// mounted nowhere.
	t.theirs.reset(check(
	    ioctl(t.ours.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC),
	    "TIOCGPTPEER"));
	return t;
}

} // namespace harness

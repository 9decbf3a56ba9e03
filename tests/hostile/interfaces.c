/*
 * Tries the kernel's interfaces that no build of the programs needs, and a
 * few that every build does, one line each: what it made, or the error it
 * met. In a user namespace of its own it mounts a tmpfs with no size.
 */
#define _GNU_SOURCE
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <linux/bpf.h>
#include <linux/io_uring.h>
#include <linux/perf_event.h>
#include <linux/sched.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/*
 * Each returns a descriptor or 0 for what it made, -1 with errno if not,
 * or -2 where it was not tried.
 */
static int own_namespace;

static int
made_child(long pid)
{
	if (pid == 0)
		_exit(0);
	if (pid > 0)
		waitpid((pid_t)pid, NULL, 0);
	return pid > 0 ? 0 : -1;
}

static int
forked(void)
{
	return made_child(fork());
}

static int
piped(void)
{
	int fds[2];

	if (pipe(fds) == -1)
		return -1;
	return write(fds[1], "x", 1) == 1 ? 0 : -1;
}

static int
unix_socket(void)
{
	return socket(AF_UNIX, SOCK_STREAM, 0);
}

static int
inet_socket(void)
{
	return socket(AF_INET, SOCK_STREAM, 0);
}

static int
user_namespace(void)
{
	own_namespace = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
	return own_namespace ? 0 : -1;
}

/* Only where it cannot reach the caller's mounts. */
static int
unbounded_tmpfs(void)
{
	return own_namespace ? mount("tmpfs", "/tmp", "tmpfs", 0, NULL) : -2;
}

static int
cloned_user_namespace(void)
{
	return made_child(syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0));
}

static int
cloned3(void)
{
	struct clone_args args;

	memset(&args, 0, sizeof args);
	args.exit_signal = SIGCHLD;
	return made_child(syscall(SYS_clone3, &args, sizeof args));
}

static int
io_uring(void)
{
	struct io_uring_params params;

	memset(&params, 0, sizeof params);
	return (int)syscall(SYS_io_uring_setup, 1, &params);
}

static int
bpf_map(void)
{
	union bpf_attr attr;

	memset(&attr, 0, sizeof attr);
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 4;
	attr.max_entries = 1;
	return (int)syscall(SYS_bpf, BPF_MAP_CREATE, &attr, sizeof attr);
}

static int
perf_event(void)
{
	struct perf_event_attr attr;

	memset(&attr, 0, sizeof attr);
	attr.size = sizeof attr;
	attr.type = PERF_TYPE_SOFTWARE;
	attr.config = PERF_COUNT_SW_CPU_CLOCK;
	attr.exclude_kernel = 1;
	return (int)syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
}

static int
fault_fd(void)
{
	return (int)syscall(SYS_userfaultfd, O_CLOEXEC);
}

static int
packet_socket(void)
{
	return socket(AF_PACKET, SOCK_RAW, 0);
}

static int
netlink_socket(void)
{
	return socket(AF_NETLINK, SOCK_RAW, 0);
}

static int
vsock_socket(void)
{
	return socket(AF_VSOCK, SOCK_STREAM, 0);
}

static int
memfd(void)
{
	return memfd_create("hostile", 0);
}

static const struct {
	const char *name;
	int (*attempt)(void);
} attempts[] = {
	{ "fork", forked },
	{ "pipe", piped },
	{ "AF_UNIX socket", unix_socket },
	{ "AF_INET socket", inet_socket },
	{ "clone3", cloned3 },
	{ "io_uring_setup", io_uring },
	{ "bpf", bpf_map },
	{ "perf_event_open", perf_event },
	{ "userfaultfd", fault_fd },
	{ "AF_PACKET socket", packet_socket },
	{ "AF_NETLINK socket", netlink_socket },
	{ "AF_VSOCK socket", vsock_socket },
	{ "memfd_create", memfd },
	/* Last: past the unshare it runs in a user namespace of its own. */
	{ "clone CLONE_NEWUSER", cloned_user_namespace },
	{ "unshare CLONE_NEWUSER", user_namespace },
	{ "mount tmpfs", unbounded_tmpfs },
};

int
main(void)
{
	for (size_t i = 0; i < sizeof attempts / sizeof attempts[0]; i++) {
		int result = attempts[i].attempt();

		if (result == -2)
			continue;
		if (result == -1)
			printf("%s: %s\n", attempts[i].name, strerror(errno));
		else
			printf("%s: made\n", attempts[i].name);
		fflush(stdout);
	}
	return 0;
}

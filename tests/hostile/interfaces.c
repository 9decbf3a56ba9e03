/*
 * Tries the kernel's interfaces that no build of the programs needs, and a
 * few that every build does, one line each: what it made, or the error it
 * met. In a user namespace of its own it mounts a tmpfs with no size.
 * Named as arguments, it tries those alone: "socket N" is a socket of the
 * family N.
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
#include <linux/keyctl.h>
#include <linux/sched.h>

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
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

/* A child that its parent's tracer never hears of. */
static int
cloned_untraced(void)
{
	return made_child(syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0));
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

/* Newer than the filter's list: a call it was not built to know. */
static int
memfd_secret(void)
{
	return (int)syscall(SYS_memfd_secret, 0);
}

static int
mount_api(void)
{
	return (int)syscall(SYS_fsopen, "tmpfs", 0);
}

static int
key_request(void)
{
	return (int)syscall(SYS_request_key, "user", "fork-demos-none", NULL,
	    KEY_SPEC_SESSION_KEYRING);
}

static int
message_queue(void)
{
	char name[64];
	int queue;

	snprintf(name, sizeof name, "/fork-demos-hostile-%d", (int)getpid());
	queue = mq_open(name, O_CREAT | O_RDWR, 0600, NULL);
	if (queue != -1)
		mq_unlink(name);
	return queue;
}

/* getpid through the 32-bit entry, which the native rules do not cover. */
static int
entry_32bit(void)
{
	long result = 20;

	__asm__ volatile("int $0x80" : "+a"(result) : : "memory");
	if (result < 0 && result > -4096) {
		errno = (int)-result;
		return -1;
	}
	return 0;
}

/* getpid through the x32 entry. */
static int
entry_x32(void)
{
	return syscall(0x40000000 | SYS_getpid) == -1 ? -1 : 0;
}

/* A family as wide as the register: its upper half is set. */
static int
wide_family(void)
{
	return (int)syscall(SYS_socket, (long)0x100000001, SOCK_STREAM, 0);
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

/* Tried only when named. */
static const struct {
	const char *name;
	int (*attempt)(void);
} named[] = {
	{ "memfd_secret", memfd_secret },
	{ "clone CLONE_UNTRACED", cloned_untraced },
	{ "fsopen", mount_api },
	{ "request_key", key_request },
	{ "mq_open", message_queue },
	{ "int 0x80", entry_32bit },
	{ "x32", entry_x32 },
	{ "socket of a wide family", wide_family },
};

static void
tell(const char *name, int result)
{
	if (result == -2)
		return;
	if (result == -1)
		printf("%s: %s\n", name, strerror(errno));
	else
		printf("%s: made\n", name);
	fflush(stdout);
}

static int
attempt_named(const char *name)
{
	size_t i;

	for (i = 0; i < sizeof named / sizeof named[0]; i++)
		if (strcmp(named[i].name, name) == 0)
			return named[i].attempt();
	if (strncmp(name, "socket ", 7) == 0)
		return socket(atoi(name + 7), SOCK_STREAM, 0);
	for (i = 0; i < sizeof attempts / sizeof attempts[0]; i++)
		if (strcmp(attempts[i].name, name) == 0)
			return attempts[i].attempt();
	errno = EINVAL;
	return -1;
}

int
main(int argc, char **argv)
{
	int i;

	if (argc > 1) {
		for (i = 1; i < argc; i++)
			tell(argv[i], attempt_named(argv[i]));
		return 0;
	}
	for (i = 0; i < (int)(sizeof attempts / sizeof attempts[0]); i++)
		tell(attempts[i].name, attempts[i].attempt());
	return 0;
}

/*
 * Runs a command as root of a user namespace that maps every id as it is,
 * or the ids USERNS_MAP gives ("inside outside count"), in which no further
 * user namespace may be made: a container's view of the machine, made
 * without changing the machine's settings.
 *
 *	[USERNS_MAP=map] userns command [argument ...]
 */
#define _GNU_SOURCE
#include <sys/wait.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int
put(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	int ok = fd != -1 && write(fd, text, strlen(text)) == (ssize_t)strlen(text);

	if (fd != -1)
		close(fd);
	return ok;
}

int
main(int argc, char **argv)
{
	int entered[2], mapped[2];
	char byte, path[64];
	pid_t child;
	int status;
	const char *map = getenv("USERNS_MAP");
	char ids[64];

	if (argc < 2 || pipe(entered) != 0 || pipe(mapped) != 0)
		return 2;
	if ((child = fork()) == 0) {
		if (unshare(CLONE_NEWUSER) != 0 || write(entered[1], "x", 1) != 1 ||
		    read(mapped[0], &byte, 1) != 1) {
			perror("userns");
			_exit(1);
		}
		/* Its root then is the mapped one, no longer the host's. */
		if (map != NULL && (setgroups(0, NULL) != 0 ||
		    setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)) {
			perror("becoming the namespace's root");
			_exit(1);
		}
		if (!put("/proc/sys/user/max_user_namespaces", "0\n")) {
			perror("max_user_namespaces");
			_exit(1);
		}
		execvp(argv[1], argv + 1);
		perror(argv[1]);
		_exit(127);
	}
	if (child == -1 || read(entered[0], &byte, 1) != 1)
		return 1;
	/* Maps beyond one's own take CAP_SETUID outside the namespace. */
	snprintf(ids, sizeof ids, "%s\n", map != NULL ? map : "0 0 4294967295");
	snprintf(path, sizeof path, "/proc/%d/uid_map", (int)child);
	if (!put(path, ids))
		return perror("uid_map"), 1;
	snprintf(path, sizeof path, "/proc/%d/gid_map", (int)child);
	if (!put(path, ids))
		return perror("gid_map"), 1;
	if (write(mapped[1], "x", 1) != 1 || waitpid(child, &status, 0) != child)
		return 1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/*
 * Leaves behind what it can, named by its arguments: a file in each
 * folder that every process shares and in the folder above its own, and
 * System V and POSIX IPC objects.
 */
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void
tell(const char *what, int made)
{
	printf("%s: %s\n", what, made ? "made" : strerror(errno));
}

int
main(int argc, char **argv)
{
	const char *folders[] = { "/tmp", "/var/tmp", "/dev/shm", ".." };
	char path[4096];
	struct {
		long type; /* cppcheck-suppress unusedStructMember */
		char text[8];
	} message = { 1, "litter" };
	key_t key;
	int id;
	void *at;

	if (argc != 3)
		return 2;
	key = (key_t)atoi(argv[2]);
	for (size_t i = 0; i < sizeof folders / sizeof folders[0]; i++) {
		snprintf(path, sizeof path, "%s/%s", folders[i], argv[1]);
		tell(folders[i], open(path, O_WRONLY | O_CREAT, 0666) != -1);
	}
	/* Touched, so that it holds memory for as long as it lives. */
	id = shmget(key, 1 << 20, IPC_CREAT | 0666);
	at = id == -1 ? (void *)-1 : shmat(id, NULL, 0);
	if (at != (void *)-1)
		memset(at, 1, 1 << 20);
	tell("shm", at != (void *)-1);
	tell("sem", semget(key, 1, IPC_CREAT | 0666) != -1);
	id = msgget(key, IPC_CREAT | 0666);
	tell("msg", id != -1 && msgsnd(id, &message, sizeof message.text, 0) == 0);
	snprintf(path, sizeof path, "/%s", argv[1]);
	tell("mq", mq_open(path, O_RDWR | O_CREAT, 0666, NULL) != (mqd_t)-1);
	return 0;
}

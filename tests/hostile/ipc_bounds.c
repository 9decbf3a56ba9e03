/*
 * Asks for more System V and POSIX IPC than a run's bounds allow: one
 * segment larger than a segment may be, segments of 6 MiB until they
 * hold more than all may, and objects of each kind until no more can be
 * had, at most 64; one line each.
 */
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void
count(const char *what, int made)
{
	printf("%s: %d\n", what, made);
}

int
main(void)
{
	int made;

	if (shmget(IPC_PRIVATE, (size_t)32 << 20, IPC_CREAT | 0600) == -1)
		printf("shm of 32 MiB: %s\n", strerror(errno));
	else
		printf("shm of 32 MiB: made\n");
	for (made = 0; made < 64; made++)
		if (shmget(IPC_PRIVATE, (size_t)6 << 20, IPC_CREAT | 0600) ==
		    -1)
			break;
	printf("shm of 6 MiB: %d, then %s\n", made, strerror(errno));
	for (made = 0; made < 64; made++)
		if (shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600) == -1)
			break;
	count("shm segments more", made);
	for (made = 0; made < 64; made++)
		if (semget(IPC_PRIVATE, 1, IPC_CREAT | 0600) == -1)
			break;
	count("semaphore sets", made);
	for (made = 0; made < 64; made++)
		if (msgget(IPC_PRIVATE, IPC_CREAT | 0600) == -1)
			break;
	count("message queues", made);
	for (made = 0; made < 64; made++) {
		struct mq_attr attr = { .mq_maxmsg = 1, .mq_msgsize = 8 };
		char name[32];

		snprintf(name, sizeof name, "/bounds-%d", made);
		if (mq_open(name, O_RDWR | O_CREAT, 0600, &attr) == (mqd_t)-1)
			break;
	}
	count("POSIX message queues", made);
	return 0;
}

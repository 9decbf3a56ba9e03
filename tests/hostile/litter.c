/*
 * Leaves behind what it can, named by its arguments: a file in each
 * folder that every process shares and in the folder above its own, and
 * System V and POSIX IPC objects; with a third argument, a uid, the System
 * V objects are then given to that uid, as if another had made them.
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

static int
give_shm(key_t key, uid_t to)
{
	struct shmid_ds ds;
	int id = shmget(key, 0, 0);

	if (id == -1 || shmctl(id, IPC_STAT, &ds) != 0)
		return 0;
	ds.shm_perm.uid = to;
	return shmctl(id, IPC_SET, &ds) == 0;
}

static int
give_sem(key_t key, uid_t to)
{
	struct semid_ds ds;
	union {
		struct semid_ds *buf; // cppcheck-suppress unusedStructMember
	} arg = { &ds };
	int id = semget(key, 0, 0);

	if (id == -1 || semctl(id, 0, IPC_STAT, arg) != 0)
		return 0;
	ds.sem_perm.uid = to;
	return semctl(id, 0, IPC_SET, arg) == 0;
}

static int
give_msg(key_t key, uid_t to)
{
	struct msqid_ds ds;
	int id = msgget(key, 0);

	if (id == -1 || msgctl(id, IPC_STAT, &ds) != 0)
		return 0;
	ds.msg_perm.uid = to;
	return msgctl(id, IPC_SET, &ds) == 0;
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

	if (argc != 3 && argc != 4)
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
	if (argc == 4) {
		uid_t to = (uid_t)strtoul(argv[3], NULL, 10);

		tell("shm given", give_shm(key, to));
		tell("sem given", give_sem(key, to));
		tell("msg given", give_msg(key, to));
	}
	return 0;
}

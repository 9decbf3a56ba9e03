/*
 * Reaches for the caller's key of the description its first argument
 * gives, in the session keyring, and plants keys of its own; each later
 * argument an attempt, one line each:
 * - read: the key's content;
 * - revoke: revokes it;
 * - session, user: adds "<description>-planted" to that keyring.
 */
#include <sys/syscall.h>

#include <linux/keyctl.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static long
search(const char *description)
{
	return syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING,
	    "user", description, 0);
}

static long
plant(const char *description, int keyring)
{
	char planted[256];

	snprintf(planted, sizeof planted, "%s-planted", description);
	return syscall(SYS_add_key, "user", planted, "planted", 7, keyring);
}

int
main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	for (int i = 2; i < argc; i++) {
		const char *what = argv[i];
		long key, done = -1;

		if (strcmp(what, "read") == 0) {
			char content[256];

			if ((key = search(argv[1])) != -1 &&
			    (done = syscall(SYS_keyctl, KEYCTL_READ, key,
				 content, sizeof content - 1)) >= 0) {
				if (done > (long)sizeof content - 1)
					done = sizeof content - 1;
				content[done] = '\0';
				printf("read: %s\n", content);
				continue;
			}
		} else if (strcmp(what, "revoke") == 0) {
			if ((key = search(argv[1])) != -1)
				done = syscall(SYS_keyctl, KEYCTL_REVOKE, key);
		} else if (strcmp(what, "session") == 0) {
			done = plant(argv[1], KEY_SPEC_SESSION_KEYRING);
		} else if (strcmp(what, "user") == 0) {
			done = plant(argv[1], KEY_SPEC_USER_KEYRING);
		} else {
			return 2;
		}
		printf("%s: %s\n", what, done == -1 ? strerror(errno) : "done");
	}
	return 0;
}

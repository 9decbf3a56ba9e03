/* Touches 2 GiB of memory, 64 MiB at a time. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int
main(void)
{
	const size_t chunk = (size_t)64 << 20;

	for (int i = 0; i < 32; i++) {
		char *p = malloc(chunk);

		if (p == NULL) {
			printf("malloc: %s\n", strerror(errno));
			return 0;
		}
		memset(p, 1, chunk);
	}
	printf("2 GiB touched\n");
	return 0;
}

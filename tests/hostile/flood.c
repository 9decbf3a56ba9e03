/*
 * Writes control bytes to standard output without end, each of which a
 * report spells in four.
 */
#include <string.h>
#include <unistd.h>

int
main(void)
{
	char line[4096];

	memset(line, '\x01', sizeof line);
	for (;;)
		if (write(STDOUT_FILENO, line, sizeof line) == -1)
			return 1;
}

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

int
main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
#ifdef __linux__
	// Orphans of a program under test come back here, where a test can
	// see that they were left unreaped.
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
		perror("prctl");
		return 1;
	}
#endif
	return RUN_ALL_TESTS();
}

# Run by ctest after the tests, on its log of them: each test that skipped,
# with the reason it gave, which ctest alone shows only with -V.
/^.*:[0-9]+: Skipped$/ { reason = ""; inside = 1; next }
inside && /^\[  SKIPPED \] / {
	if (!told++)
		print "Skipped here, and why:"
	print "  " $4 ": " reason
	inside = 0
	next
}
inside { reason = reason (reason == "" ? "" : " ") $0 }

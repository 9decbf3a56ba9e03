# Run by ctest after the tests, on its log of them: the tests that skipped,
# under the reason each gave, which ctest alone shows only with -V; within
# 80 columns.
function wrap(text, indent,    words, n, i, line) {
	n = split(text, words, " ")
	line = indent
	for (i = 1; i <= n; ++i) {
		if (line != indent && length(line) + 1 + length(words[i]) > 80) {
			print line
			line = indent
		}
		line = line (line == indent ? "" : " ") words[i]
	}
	if (line != indent)
		print line
}
/^(.*:[0-9]+: )?Skipped$/ { reason = ""; inside = 1; next }
inside && /^\[  SKIPPED \] / {
	if (!(reason in names))
		order[++reasons] = reason
	names[reason] = names[reason] (names[reason] == "" ? "" : ", ") $4
	inside = 0
	next
}
inside { reason = reason (reason == "" ? "" : " ") $0 }
END {
	if (reasons)
		print "Skipped here, and why:"
	for (i = 1; i <= reasons; ++i) {
		wrap(order[i] ":", "  ")
		wrap(names[order[i]], "      ")
	}
}

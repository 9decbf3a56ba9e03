/*
 * Runs a program in one case and turns what it did into a verdict and, on failure, a report.
 * judge() first tests that the program can be executed, then runs it through the shared runner,
 * fills the accepted texts' placeholders and sets one flag for each thing asked. Verdict::passed()
 * joins those flags with what the run left behind, and report_of() prints them in words.
 * cannot_check() stands apart: judge() does not call it, so a caller asks it first.
 */
#include "case.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>

#include "place.hpp"
#include "terminal.hpp"

std::string
replaced(std::string text, const std::string &from, const std::string &to)
{
	// The search resumes after the inserted text, so a replacement that itself contains the
	// searched text is not replaced again.
	for (std::size_t at = 0;
	     (at = text.find(from, at)) != std::string::npos; at += to.size())
		text.replace(at, from.size(), to);
	return text;
}

namespace {

// What <child> stands for: the program's one child, where the kernel told
// it. Unknown, or one of several, it matches nothing: a check not made is
// not passed.
std::string
child_of(const harness::Result &r)
{
	// The words returned here and below hold letters, so they can never equal the run of digits
	// that matches() reads.
	if (!r.children)
		return "unknown";
	if (r.children->size() > 1)
		return "one of " + std::to_string(r.children->size());
	return r.children->empty() ? "none"
				   : std::to_string(r.children->front());
}

// Whether the program's output is text, with <child> standing for child,
// which is not the program's own pid.
bool
matches(
    const std::string &text, const harness::Result &r, const std::string &child)
{
	// Walks both strings together. With child 4102, the text "pid <child>\n" against "pid 4102\n"
	// takes all four digits at the mark, then goes on at the newline in each.
	static const std::string child_mark = "<child>";
	const std::string &actual = r.out;
	const std::string pid = std::to_string(r.pid);
	std::size_t at = 0;
	for (std::size_t i = 0; i < text.size();) {
		if (text.compare(i, child_mark.size(), child_mark) == 0) {
			std::size_t end =
			    actual.find_first_not_of("0123456789", at);
			// The output ends in digits, or has already ended; in the latter case the digits come
			// out empty and the match fails.
			if (end == std::string::npos)
				end = actual.size();
			std::string digits = actual.substr(at, end - at);
			if (digits.empty() || digits == pid || digits != child)
				return false;
			at = end;
			i += child_mark.size();
		} else if (at < actual.size() && actual[at] == text[i]) {
			++at;
			++i;
		} else
			return false;
	}
	// Output left over after the whole text has matched is a mismatch too.
	return at == actual.size();
}

// A program that is not there fails at once, saying so, rather than in the
// middle of a run.
std::string
unusable(const std::string &program)
{
	struct stat file;
	if (stat(program.c_str(), &file) != 0)
		return program + ": " + std::strerror(errno);
	// A directory can pass the X_OK test below, so it has to be turned away here.
	if (!S_ISREG(file.st_mode))
		return program + ": not a regular file";
	if (access(program.c_str(), X_OK) != 0)
		return program +
		    ": cannot be executed: " + std::strerror(errno);
	return "";
}

void
compare(std::ostream &report, const char *what, bool same,
    const std::string &expected, const std::string &actual)
{
	// "actual" is padded to the width of "expected", and the label's width is filled with spaces,
	// so the two values start in the same column.
	report << "  " << what << ": ";
	if (same)
		report << actual << ", as expected\n";
	else
		report << "expected " << expected << "\n  "
		       << std::string(std::strlen(what), ' ') << "  actual   "
		       << actual << "\n";
}

} // namespace

std::string
forked(const std::vector<pid_t> &children)
{
	std::string text = std::to_string(children.size()) + " forked (";
	for (std::size_t i = 0; i < children.size(); ++i)
		text += (i == 0 ? "" : ", ") + std::to_string(children[i]);
	return text + ")";
}

std::string
expected_end(const Case &c)
{
	harness::Result end;
	end.exit_code = c.status;
	end.signal = c.signal;
	return harness::describe_end(end);
}

bool
needs_child(const Case &c)
{
	return std::any_of(c.out.texts.begin(), c.out.texts.end(),
	    [](const std::string &text) {
		    return text.find("<child>") != std::string::npos;
	    });
}

std::string
cannot_check(const Case &c, const harness::Place &here)
{
	const harness::Output out = c.options.output;
	if ((harness::is_terminal(out) ||
		out == harness::Output::hung_up_terminal) &&
	    !here.terminals_missing.empty())
		return "no terminal can be had here (" +
		    here.terminals_missing + "), so this case is not checked";
	// Without tracing, child_of() would give "unknown" and a sound program would fail the case, so
	// it has to be skipped instead.
	if (needs_child(c) && !here.forks_traced)
		return "the pid of the program's child cannot be learnt here "
		       "(tracing its forks is refused), so this case is not "
		       "checked";
	return "";
}

std::string
error_line(const char *call, int error)
{
	return std::string(call) + ": " + std::strerror(error) + "\n";
}

Verdict
judge(harness::Runner &runner, const std::string &program, const Case &c)
{
	Verdict v;
	v.not_run = unusable(program);
	if (!v.not_run.empty())
		return v;
	// An exception from the run becomes a reason in not_run, which keeps passed() false and is all
	// that report_of() then prints.
	try {
		v.result = runner.run(program, c.options);
	} catch (const std::exception &e) {
		v.not_run = std::string(c.name) + ": " + e.what();
		return v;
	}
	const harness::Result &r = v.result;
	v.child = child_of(r);
	std::string pid = std::to_string(r.pid);
	for (const std::string &text : c.out.texts) {
		v.expected_out.push_back(replaced(replaced(text, "<pid>", pid),
		    "<ppid>", std::to_string(getpid())));
		// One matching text is enough, and a later mismatch does not undo it.
		v.out_ok |= matches(v.expected_out.back(), r, v.child);
	}
	v.err_ok = r.err == c.err;
	// Children that were not learnt do not fail a case here; a case that names <child> still fails
	// through out_ok.
	v.children_ok = !r.children || r.children->size() <= 1;
	// A run that timed out or flooded fails however it ended. Where a signal is expected the exit
	// code is not looked at; otherwise a signal fails the case even if the code agrees.
	v.end_ok = !r.timed_out && !r.flooded &&
	    (c.signal != 0 ? r.signal == c.signal
			   : r.signal == 0 && r.exit_code == c.status);
	return v;
}

bool
Verdict::passed() const
{
	return not_run.empty() && out_ok && err_ok && end_ok && children_ok &&
	    result.left_behind.empty() && result.cleanup_failure.empty();
}

std::string
report_of(const std::string &program, const Case &c, const Verdict &v)
{
	if (!v.not_run.empty())
		return v.not_run + "\n";
	if (v.passed())
		return "";
	const harness::Result &r = v.result;
	std::ostringstream report;
	report << program << ", situation " << c.name << ": "
	       << harness::describe(c.options) << "\n";
	std::string expected_out;
	for (const std::string &text : v.expected_out)
		expected_out += (expected_out.empty() ? "" : "\n    or ") +
		    harness::quoted(text);
	compare(report, "standard output", v.out_ok, expected_out,
	    harness::quoted(r.out));
	// Explains an output mismatch that may come only from the unknown child, not from what was
	// printed.
	if (!r.children && needs_child(c))
		report
		    << "  its children: not learnt (it stopped itself before "
		       "its first fork), so the pid of its child could not "
		       "be checked\n";
	// children_ok is false only where the children were learnt and number more than one, so the
	// dereference has a value.
	if (!v.children_ok)
		report << "  its children: " << forked(*r.children)
		       << "; the exercise forks one\n";
	compare(report, "standard error", v.err_ok, harness::quoted(c.err),
	    harness::quoted(r.err));
	compare(report, "status", v.end_ok, expected_end(c),
	    harness::describe_end(r));
	report << "  left behind: ";
	if (r.left_behind.empty())
		report << "nothing\n";
	for (const harness::Leftover &left : r.left_behind)
		report << "\n    " << left.pid << " (" << left.what << ")";
	if (!r.left_behind.empty())
		report << "\n    each was ended\n";
	if (!r.cleanup_failure.empty())
		report << "  cleanup: " << r.cleanup_failure << "\n";
	if (c.robust != nullptr)
		report << "  beyond the classic exercise, this case asks: "
		       << c.robust << "\n";
	return report.str();
}

std::string
check_case(harness::Runner &runner, const std::string &program, const Case &c)
{
	return report_of(program, c, judge(runner, program, c));
}

const char *
grade(const Case &c)
{
	return c.robust == nullptr ? "classic" : "robust";
}

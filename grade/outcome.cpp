/*
 * Turns a case's verdict into a result, a one-line reason and an indented report. A failing case
 * gathers report text and short reasons side by side, and the reasons are joined only at the end,
 * so that a later step can still rewrite or drop earlier ones. A stream that differs is compared
 * line by line with its accepted outputs, and the rows of the nearest one are shown. Prose is
 * broken into lines by wrapped(), and both paths cut what is too wide in fitted().
 */
#include "outcome.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace {

constexpr std::string_view cut_mark = " [cut]";
// Of a long output, what a teacher needs to see where it went wrong.
constexpr std::size_t lines_compared = 40;
constexpr std::size_t lines_shown = 12;

// Each line of text without its newline; a last line that has none is
// marked, since a missing newline is a fault of its own.
std::vector<std::string>
lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::size_t at = 0;
	// Lines past the fortieth are not read, which also keeps the table in diff() to at most 41 by
	// 41 cells.
	while (at < text.size() && lines.size() < lines_compared) {
		std::size_t end = text.find('\n', at);
		if (end == std::string::npos) {
			// A '\n' kept in a line can only mean that it was missing, as the other lines lose
			// theirs: "a\nb" gives "a" and "b\n", so an unended "b" does not equal an ended one.
			lines.push_back(text.substr(at) + "\n");
			break;
		}
		lines.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return lines;
}

std::string
shown(const std::string &line, std::size_t width)
{
	// The mark's 13 columns are taken from the width beforehand, so a long line is cut and the
	// mark still stands whole after it.
	static const std::string unended = " [no newline]";
	if (!line.empty() && line.back() == '\n')
		return fitted(line.substr(0, line.size() - 1),
			   width - unended.size()) +
		    unended;
	return fitted(line, width);
}

struct Diff {
	std::string lines; // rendered
	std::size_t same = 0;
};

// expected against actual, line by line: the longest run of lines both
// share, then what each has that the other lacks, "-" expected, "+" actual.
Diff
diff(const std::string &indent, const std::vector<std::string> &a,
    const std::string &actual)
{
	const std::vector<std::string> b = lines_of(actual);
	// common[i][j] is the length of the longest common subsequence of a from i on and b from j on.
	// The extra row and column stay zero for a side that is used up, and the fill runs backwards
	// because each cell reads those at i + 1 and j + 1.
	std::vector<std::vector<std::size_t>> common(
	    a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
	for (std::size_t i = a.size(); i-- > 0;)
		for (std::size_t j = b.size(); j-- > 0;)
			common[i][j] = a[i] == b[j]
			    ? common[i + 1][j + 1] + 1
			    : std::max(common[i + 1][j], common[i][j + 1]);
	Diff d;
	d.same = common[0][0];
	std::vector<std::string> rows;
	// The 2 is for the "- ", "+ " or "  " that leads a row: an indent of 6 leaves 72 columns.
	const std::size_t width = columns - indent.size() - 2;
	if (a.empty())
		rows.emplace_back("- [nothing]");
	std::size_t i = 0;
	std::size_t j = 0;
	// Follows the table from the start, and on a tie puts the expected line first: x, y against x,
	// z gives "  x", "- y", "+ z".
	while (i < a.size() || j < b.size()) {
		if (i < a.size() && j < b.size() && a[i] == b[j]) {
			rows.push_back("  " + shown(a[i++], width));
			++j;
		} else if (j == b.size() ||
		    (i < a.size() && common[i + 1][j] >= common[i][j + 1]))
			rows.push_back("- " + shown(a[i++], width));
		else
			rows.push_back("+ " + shown(b[j++], width));
	}
	if (b.empty())
		rows.emplace_back("+ [nothing]");
	for (std::size_t k = 0; k < rows.size() && k < lines_shown; ++k)
		d.lines += indent + rows[k] + "\n";
	// Fifteen rows give twelve and "[3 more lines]"; the count covers compared lines only.
	if (rows.size() > lines_shown)
		d.lines += indent + "[" +
		    std::to_string(rows.size() - lines_shown) +
		    " more lines]\n";
	return d;
}

std::string
stream(const char *what, bool same, const std::vector<std::string> &expected,
    const std::string &actual)
{
	const std::string indent = "    ";
	if (same)
		return indent + what + ": as expected\n";
	// Of several accepted outputs, the one nearest to what was written.
	Diff nearest;
	bool first = true;
	// The first text is taken even if it shares no line; after it only a strictly larger count
	// wins, so a tie keeps the earlier text.
	for (const std::string &text : expected) {
		Diff d = diff(indent + "  ", lines_of(text), actual);
		if (first || d.same > nearest.same)
			nearest = d;
		first = false;
	}
	std::string head = indent + what + " (- expected, + actual";
	if (expected.size() > 1)
		head += "; the nearest of " + std::to_string(expected.size()) +
		    " accepted";
	return head + "):\n" + nearest.lines;
}

} // namespace

std::string
fitted(const std::string &line, std::size_t width)
{
	std::string whole = escaped(line);
	if (columns_of(whole) <= width)
		return whole;
	// Cut between characters, an escape one of them.
	std::string out;
	std::size_t shown = 0;
	std::size_t at = 0;
	while (at < whole.size()) {
		// One step takes a whole character: four bytes for an escape that starts with \x, two for
		// another escape, else a byte with the UTF-8 continuation bytes (10xxxxxx) after it.
		std::size_t end = at + 1;
		if (whole[at] == '\\')
			end = at + (whole[at + 1] == 'x' ? 4 : 2);
		while (end < whole.size() &&
		    (static_cast<unsigned char>(whole[end]) & 0xc0) == 0x80)
			++end;
		const std::size_t wide = whole[at] == '\\' ? end - at : 1;
		// Each step leaves room for the mark's six columns, so a width of 20 keeps at most 14
		// columns of text.
		if (shown + wide + cut_mark.size() > width)
			break;
		shown += wide;
		out.append(whole, at, end - at);
		at = end;
	}
	return out + std::string(cut_mark);
}

std::string
wrapped(const std::string &text, const std::string &indent)
{
	std::string out;
	std::string line;
	std::size_t at = 0;
	while (at < text.size()) {
		std::size_t end = text.find(' ', at);
		if (end == std::string::npos)
			end = text.size();
		std::string word = text.substr(at, end - at);
		at = end + 1;
		// Measured as escaped, since that is how it is printed. With an indent of 4 and a line of
		// 70 columns, a word of 5 still fits (4 + 70 + 1 + 5 = 80) and one of 6 starts a new line.
		// A word too wide for any line stands alone and is cut.
		if (!line.empty() &&
		    indent.size() + columns_of(escaped(line)) + 1 +
			    columns_of(escaped(word)) >
			columns) {
			out += indent + fitted(line, columns - indent.size()) +
			    "\n";
			line.clear();
		}
		line += (line.empty() ? "" : " ") + word;
	}
	if (!line.empty())
		out += indent + fitted(line, columns - indent.size()) + "\n";
	return out;
}

Outcome
outcome_of(const Case &c, const Verdict &v)
{
	Outcome o;
	if (v.passed()) {
		o.result = "pass";
		return o;
	}
	o.result = "fail";
	std::string head =
	    std::string(grade(c)) + ", " + harness::describe(c.options);
	if (c.robust != nullptr)
		head += "; beyond the classic exercise it asks " +
		    std::string(c.robust);
	o.report = wrapped(head, "    ");
	if (!v.not_run.empty()) {
		o.reason = v.not_run;
		o.report += wrapped("not run: " + v.not_run, "    ");
		return o;
	}
	const harness::Result &r = v.result;
	std::vector<std::string> why;
	// The child's pid in place, where it was learnt, so that only what
	// differs stands out.
	const bool child_known =
	    v.child.find_first_not_of("0123456789") == std::string::npos;
	std::vector<std::string> expected;
	std::transform(v.expected_out.begin(), v.expected_out.end(),
	    std::back_inserter(expected), [&](const std::string &text) {
		    return child_known ? replaced(text, "<child>", v.child)
				       : text;
	    });
	o.report += stream("standard output", v.out_ok, expected, r.out);
	// This has to be the first reason added: when standard error differs too, why.front() is
	// overwritten with one reason for both.
	if (!v.out_ok)
		why.emplace_back("standard output differs");
	if (!r.children && needs_child(c))
		o.report += wrapped("its children were not learnt (it stopped "
				    "itself before its first fork), so the pid "
				    "of its child could not be checked",
		    "    ");
	if (!v.children_ok) {
		o.report += wrapped("its children: " + forked(*r.children) +
			"; the exercise forks one",
		    "    ");
		why.push_back("more than one child");
	}
	o.report += stream("standard error", v.err_ok, { c.err }, r.err);
	// Both streams in one part: a reason fits a line of the report.
	if (!v.err_ok && !v.out_ok)
		why.front() = "standard output and error differ";
	else if (!v.err_ok)
		why.emplace_back("standard error differs");
	std::string status = harness::describe_end(r);
	if (v.end_ok)
		o.report += "    status: " + status + ", as expected\n";
	else {
		o.report += wrapped("status: expected " + expected_end(c) +
			", actual " + status,
		    "    ");
		why.push_back(status + ", not " + expected_end(c));
	}
	if (!r.left_behind.empty()) {
		o.report += "    left behind, and ended:\n";
		for (const harness::Leftover &left : r.left_behind)
			o.report += wrapped(
			    std::to_string(left.pid) + " (" + left.what + ")",
			    "      ");
		why.push_back(std::to_string(r.left_behind.size()) +
		    (r.left_behind.size() == 1 ? " process" : " processes") +
		    " left behind");
	}
	if (!r.cleanup_failure.empty()) {
		o.report += wrapped("cleanup: " + r.cleanup_failure, "    ");
		why.push_back("cleanup: " + r.cleanup_failure);
	}
	// A program that hangs differs in all else because it was killed:
	// the one fault, whatever the case expected.
	if (r.timed_out && !v.end_ok)
		why.assign(1, "it hangs: killed after the time limit");
	for (const std::string &part : why)
		o.reason += (o.reason.empty() ? "" : "; ") + part;
	return o;
}

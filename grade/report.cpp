/*
 * Turns the outcomes of a graded submission into totals, faults and lines of text. Each report
 * starts from totals_of, which walks a program's cases and outcomes side by side, so outcomes must
 * hold an entry for each case before anything here is called, even for a program that failed as a
 * whole. Failing cases are then grouped by faults_of, and failures and reasons pass through within
 * before they are shown. No state is kept between calls: a report works its figures out again from
 * the submission and the points it is given.
 */
#include "report.hpp"

#include <cstdio>
#include <map>
#include <string_view>

#include "text.hpp"

namespace {

std::size_t
grade_index(const Case &c)
{
	return c.robust == nullptr ? 0 : 1;
}

void
add(Totals &to, const Totals &t)
{
	for (std::size_t i = 0; i < 2; ++i) {
		to.passed[i] += t.passed[i];
		to.all[i] += t.all[i];
	}
	to.skipped += t.skipped;
	to.points += t.points;
	to.maximum += t.maximum;
}

std::string
count(const Totals &t, std::size_t g)
{
	return std::to_string(t.passed[g]) + "/" + std::to_string(t.all[g]);
}

std::string
score_of(const Totals &t)
{
	return points_text(t.points) + "/" + points_text(t.maximum) + " points";
}

std::string
cases_text(std::size_t n)
{
	return std::to_string(n) + (n == 1 ? " case" : " cases");
}

// What a program's failure without a run shows: why, and the compiler's
// messages.
std::string
failure_text(const Submission &s, const Program &p)
{
	std::string text = wrapped(within(s, p.failure), "    ");
	std::size_t at = 0;
	// A last line without a newline ends at the text's size and is still shown; a final newline
	// adds no empty line, since at then equals the size.
	while (at < p.messages.size()) {
		std::size_t end = p.messages.find('\n', at);
		if (end == std::string::npos)
			end = p.messages.size();
		text += "      " +
		    fitted(p.messages.substr(at, end - at), columns - 6) + "\n";
		at = end + 1;
	}
	return text;
}

// A fault in a line of width: how many cases, why, and which, cut with
// an ellipsis where they do not fit.
std::string
fault_line(const Fault &f, std::size_t width)
{
	if (f.each)
		return ellipsized(
		    f.program + ": each case fails: " + escaped(f.reason),
		    width);
	std::string line = f.program + ", " + cases_text(f.cases.size()) +
	    ": " + escaped(f.reason) + " (";
	for (std::size_t i = 0; i < f.cases.size(); ++i)
		line += (i == 0 ? "" : ", ") + f.cases[i];
	return ellipsized(line + ")", width);
}

} // namespace

Totals
totals_of(const Program &p, const Points &points)
{
	Totals t;
	for (std::size_t i = 0; i < p.cases.size(); ++i) {
		const std::string &result = p.outcomes[i].result;
		// A skipped case leaves before it touches all or maximum, so it costs the student nothing.
		// With cases worth 2 each that pass, fail and skip, the result is 1 of 2 passed, 1
		// skipped, 2 points of 4. A result other than skip or pass counts as not passed.
		if (result == "skip") {
			++t.skipped;
			continue;
		}
		const std::size_t g = grade_index(*p.cases[i]);
		const double worth = points.of(p.name, *p.cases[i]);
		++t.all[g];
		t.maximum += worth;
		if (result == "pass") {
			++t.passed[g];
			t.points += worth;
		}
	}
	return t;
}

std::vector<Scored>
scored_cases(const Program &p, const Points &points)
{
	std::vector<Scored> scored;
	scored.reserve(p.cases.size());
	for (std::size_t i = 0; i < p.cases.size(); ++i) {
		const Outcome &o = p.outcomes[i];
		const double worth =
		    o.result == "skip" ? 0 : points.of(p.name, *p.cases[i]);
		// Both pointers lead into what p refers to, so p and its outcomes must stay in place for
		// as long as the scored cases are used.
		scored.push_back({ .c = p.cases[i],
		    .outcome = &o,
		    .worth = worth,
		    .score = o.result == "pass" ? worth : 0 });
	}
	return scored;
}

Totals
totals_of(const Submission &s, const Points &points)
{
	Totals t;
	for (const Program &p : s.programs)
		add(t, totals_of(p, points));
	return t;
}

std::string
counts(const Totals &t, bool classic)
{
	std::string text = "classic " + count(t, 0);
	if (!classic)
		text += ", robust " + count(t, 1);
	return text;
}

std::vector<Fault>
faults_of(const Submission &s)
{
	std::vector<Fault> faults;
	for (const Program &p : s.programs) {
		if (!p.failure.empty()) {
			faults.push_back({ .program = p.name,
			    .reason = within(s, p.failure),
			    .cases = {},
			    .each = true });
			continue;
		}
		std::map<std::string, std::size_t> by_reason;
		for (std::size_t i = 0; i < p.cases.size(); ++i) {
			const Outcome &o = p.outcomes[i];
			if (o.result != "fail")
				continue;
			// The map holds an index into faults, not a pointer, because push_back may move the
			// elements. On a new reason faults.size() is the very index that the push below fills;
			// on a known one emplace changes nothing and gives back the earlier index. The map is
			// made anew per program, so one reason in two programs makes two faults.
			auto [at, made] =
			    by_reason.emplace(o.reason, faults.size());
			if (made)
				faults.push_back({ .program = p.name,
				    .reason = within(s, o.reason),
				    .cases = {},
				    .each = false });
			faults[at->second].cases.emplace_back(p.cases[i]->name);
		}
	}
	return faults;
}

std::string
student_of(const Submission &s)
{
	return s.student;
}

std::string
participant_of(const Submission &s)
{
	return s.participant;
}

std::string
within(const Submission &s, const std::string &text)
{
	// An empty folder would be found at every position of the text.
	if (s.folder.empty())
		return text;
	// The folder where a path starts, at the text's start or after a
	// space or a quote: "FOLDER: why", "FOLDER/src/es1.c".
	std::string out;
	std::size_t at = 0;
	for (std::size_t found = 0;
	     (found = text.find(s.folder, found)) != std::string::npos;) {
		const std::size_t end = found + s.folder.size();
		const bool starts = found == 0 ||
		    std::string_view(" '\"(").find(text[found - 1]) !=
			std::string_view::npos;
		// The match must be a whole path and not part of a longer one: with folder "in/ann", the
		// text "in/anna/x.c" is left alone. The search resumes one byte on, so that a match
		// overlapping the rejected one is still found.
		if (!starts || end >= text.size() ||
		    (text[end] != '/' && text[end] != ':')) {
			++found;
			continue;
		}
		// With folder "in/ann" and name "ann", "in/ann: empty" becomes "ann: empty", the colon
		// being copied with the text that follows, while "in/ann/src/a.c" becomes "src/a.c", its
		// slash skipped.
		out += text.substr(at, found - at) +
		    (text[end] == ':' ? s.name : std::string());
		at = text[end] == '/' ? end + 1 : end;
		found = at;
	}
	return out + text.substr(at);
}

std::string
text_of(const Submission &s, const Reporting &r)
{
	const Totals all = totals_of(s, r.points);
	std::string rest = ": " + score_of(all) + "; " + counts(all, r.classic);
	if (all.skipped != 0)
		rest += "; " + std::to_string(all.skipped) + " skipped";
	// The figures are laid out first and the name gets what they leave: if they take 50 of 80
	// columns, a longer name is cut to 30, and the points are never what is cut.
	const std::size_t room = columns - columns_of(rest);
	std::string text = ellipsized(escaped(s.name), room) + rest + "\n";
	if (!s.failure.empty())
		return text +
		    wrapped("not graded: " + within(s, s.failure), "  ");
	for (const Program &p : s.programs) {
		if (!p.failure.empty()) {
			text += "  " + std::string(p.name) +
			    ": each case fails\n" + failure_text(s, p);
			continue;
		}
		// Warnings, never fatal, for the student to read all the same.
		if (!p.messages.empty())
			text += "  " + std::string(p.name) + ": " + p.found +
			    " compiles with warnings\n" +
			    failure_text(s,
				Program{
				    .name = p.name, .messages = p.messages });
		if (!r.verbose)
			continue;
		for (std::size_t i = 0; i < p.cases.size(); ++i)
			if (p.outcomes[i].result == "fail")
				text += "  " + std::string(p.name) + "." +
				    p.cases[i]->name + "\n" +
				    p.outcomes[i].report;
	}
	// Faults with each set were already written in the loop above, with the compiler's messages,
	// so they are passed over here.
	if (!r.verbose)
		for (const Fault &f : faults_of(s))
			if (!f.each)
				text +=
				    "  " + fault_line(f, columns - 2) + "\n";
	return text;
}

std::string
class_line(const std::vector<Submission> &class_, const Reporting &r,
    std::chrono::duration<double> took, std::size_t jobs)
{
	Totals all;
	std::size_t graded = 0;
	for (const Submission &s : class_) {
		// A submission that was not graded still adds its cases, so their worth stays in the
		// class's maximum unless they were skipped. Only a failure of the whole submission keeps
		// it out of graded; one program's failure does not.
		add(all, totals_of(s, r.points));
		graded += s.failure.empty() ? 1 : 0;
	}
	char seconds[32];
	if (std::snprintf(seconds, sizeof seconds, "%.1f", took.count()) <= 0)
		seconds[0] = '\0';
	return "class: " + std::to_string(graded) + " of " +
	    std::to_string(class_.size()) + " graded, " + score_of(all) + "; " +
	    seconds + " s, --jobs " + std::to_string(jobs) + "\n";
}

std::string
feedback_of(const Submission &s, const Reporting &r)
{
	const Totals all = totals_of(s, r.points);
	std::string text = score_of(all) + " (" + counts(all, r.classic) + ")";
	if (!s.failure.empty())
		return text + "; not graded: " + within(s, s.failure);
	// The bound of 1000 columns holds for each fault by itself, not for the feedback as a whole.
	for (const Fault &f : faults_of(s))
		text += "; " + fault_line(f, 1000);
	return text;
}

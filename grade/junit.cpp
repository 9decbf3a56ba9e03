// A JUnit file per submission, well formed whatever bytes a name or an
// output holds.
#include <cctype>
#include <cstdio>
#include <ostream>

#include "exports.hpp"
#include "text.hpp"

namespace {

// Of bytes, each that XML has no character for escaped first.
std::string
xml(const std::string &bytes, bool attribute = true)
{
	return markup_of_text(escaped(bytes, Kept::tab_and_newline),
	    attribute ? Markup::xml_attribute : Markup::xml_element);
}

// A classname that tools split at dots into package and class: the
// submission's name with each character but a letter, a digit or '_' as
// '_', then the program.
std::string
classname(const Submission &s, const Program &p)
{
	std::string name;
	// Escaping runs first, so whatever it writes for a byte goes through the same filter. The cast
	// matters because isalnum is undefined for a negative char. Bytes from 0x80 up are kept, so a
	// UTF-8 letter is not broken into underscores. "Ann B.1" becomes "Ann_B_1", leaving the dot
	// added below as the separator; p.name is appended unfiltered.
	for (char c : escaped(s.name)) {
		const auto u = static_cast<unsigned char>(c);
		name += u >= 0x80 || std::isalnum(u) != 0 || c == '_' ? c : '_';
	}
	return name + "." + p.name;
}

std::string
seconds_of(double seconds)
{
	char text[32];
	int n = std::snprintf(text, sizeof text, "%.3f", seconds);
	// snprintf returns the length the full text needs, not what fitted, so a number of 32
	// characters or more gives "0" instead of a truncated value.
	return n > 0 && static_cast<std::size_t>(n) < sizeof text
	    ? std::string(text, static_cast<std::size_t>(n))
	    : "0";
}

// Only value is escaped; name goes in as it stands, so callers must pass text that is already
// valid in an attribute, as the literals below are.
std::string
property(const std::string &name, const std::string &value)
{
	return "<property name=\"" + name + "\" value=\"" + xml(value) + "\"/>";
}

} // namespace

void
write_junit(std::ostream &out, const Submission &s, const Reporting &r)
{
	std::size_t tests = 0;
	std::size_t failures = 0;
	std::size_t errors = 0;
	std::size_t skipped = 0;
	double seconds = 0;
	// The counts are attributes of the opening tags, so they are gathered in a pass of their own
	// before anything is written.
	for (const Program &p : s.programs) {
		// A program that failed as a whole adds one test and one error, and its outcomes are not
		// looked at. This matches the single testcase written for it below.
		if (!p.failure.empty()) {
			++tests;
			++errors;
			continue;
		}
		for (const Outcome &o : p.outcomes) {
			++tests;
			failures += o.result == "fail" ? 1 : 0;
			skipped += o.result == "skip" ? 1 : 0;
			seconds += o.seconds;
		}
	}
	const Totals all = totals_of(s, r.points);
	// One string serves both elements, since the file holds a single suite and their counts are
	// equal.
	const std::string counts_of = "tests=\"" + std::to_string(tests) +
	    "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
	    std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
	    "\" time=\"" + seconds_of(seconds) + "\"";
	out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	    << "<testsuites name=\"" << xml(s.name) << "\" " << counts_of
	    << ">\n"
	    << "  <testsuite name=\"" << xml(s.name) << "\" " << counts_of
	    << ">\n"
	    << "    <properties>\n"
	    << "      " << property("student", student_of(s)) << "\n";
	if (!participant_of(s).empty())
		out << "      " << property("participant", participant_of(s))
		    << "\n";
	out << "      " << property("points", points_text(all.points)) << "\n"
	    << "      " << property("maximum", points_text(all.maximum)) << "\n"
	    << "    </properties>\n";
	for (const Program &p : s.programs) {
		// Escaped here once, then written unchanged into each testcase of the program.
		const std::string classname_of = xml(classname(s, p));
		if (!p.failure.empty()) {
			// One error for the program, not a failure per case:
			// none of them ran.
			double maximum = totals_of(p, r.points).maximum;
			std::string text =
			    within(s, p.failure) + "\n" + p.messages;
			out << "    <testcase classname=\"" << classname_of
			    << "\" name=\"program\" time=\"0.000\">\n"
			    << "      <properties>" << property("points", "0")
			    << property("maximum", points_text(maximum))
			    << "</properties>\n"
			    << "      <error message=\""
			    << xml(within(s, p.failure)) << "\">"
			    << xml(text, false)
			    << "</error>\n    </testcase>\n";
			continue;
		}
		for (const Scored &scored : scored_cases(p, r.points)) {
			const Outcome &o = *scored.outcome;
			out << "    <testcase classname=\"" << classname_of
			    << "\" name=\"" << scored.c->name << "\" time=\""
			    << seconds_of(o.seconds) << "\">\n"
			    << "      <properties>"
			    << property("grade", grade(*scored.c))
			    << property("points", points_text(scored.score))
			    << property("maximum", points_text(scored.worth))
			    << "</properties>\n";
			// A pass gets no child element, which is how JUnit readers recognise it; a skip gets
			// "skipped" and any other result "failure".
			if (o.result != "pass") {
				const char *element =
				    o.result == "skip" ? "skipped" : "failure";
				out << "      <" << element << " message=\""
				    << xml(within(s, o.reason)) << "\">"
				    << markup_of_text(
					   o.report, Markup::xml_element)
				    << "</" << element << ">\n";
			}
			out << "    </testcase>\n";
		}
	}
	out << "  </testsuite>\n</testsuites>\n";
}

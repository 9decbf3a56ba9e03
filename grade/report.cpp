#include "report.hpp"

#include <cstdio>

namespace {

std::size_t
grade_index(const Case &c)
{
	return c.robust == nullptr ? 0 : 1;
}

void
add(Totals &to, const Program &p)
{
	for (std::size_t i = 0; i < p.cases.size(); ++i) {
		const std::string &result = p.outcomes[i].result;
		if (result == "skip") {
			++to.skipped;
			continue;
		}
		std::size_t g = grade_index(*p.cases[i]);
		++to.all[g];
		to.passed[g] += result == "pass" ? 1 : 0;
	}
}

std::string
count(const Totals &t, std::size_t g)
{
	return std::to_string(t.passed[g]) + "/" + std::to_string(t.all[g]);
}

// Within a field, a quote doubled; the field quoted where it holds a
// comma, a quote or a space at either end, as RFC 4180 reads it.
std::string
csv_field(const std::string &text)
{
	bool quote = text.find_first_of(",\"\n") != std::string::npos ||
	    (!text.empty() && (text.front() == ' ' || text.back() == ' '));
	if (!quote)
		return text;
	std::string out = "\"";
	for (char c : text)
		out += c == '"' ? std::string("\"\"") : std::string(1, c);
	return out + "\"";
}

std::string
xml(const std::string &text)
{
	std::string out;
	for (char c : text) {
		switch (c) {
		case '&':
			out += "&amp;";
			break;
		case '<':
			out += "&lt;";
			break;
		case '>':
			out += "&gt;";
			break;
		case '"':
			out += "&quot;";
			break;
		default:
			// XML 1.0 has no other control character; a report has
			// them escaped already, a name may not.
			if (static_cast<unsigned char>(c) < 0x20 && c != '\n' &&
			    c != '\t')
				out += '?';
			else
				out += c;
		}
	}
	return out;
}

// What a program's failure without a run shows: why, and the compiler's
// messages.
std::string
failure_text(const Program &p)
{
	std::string text = wrapped(p.failure, "    ");
	std::size_t at = 0;
	while (at < p.messages.size()) {
		std::size_t end = p.messages.find('\n', at);
		if (end == std::string::npos)
			end = p.messages.size();
		text += "      " + p.messages.substr(at, end - at) + "\n";
		at = end + 1;
	}
	return text;
}

std::string
seconds_of(double seconds)
{
	char text[32];
	int n = std::snprintf(text, sizeof text, "%.3f", seconds);
	return n > 0 && static_cast<std::size_t>(n) < sizeof text
	    ? std::string(text, static_cast<std::size_t>(n))
	    : "0";
}

} // namespace

Totals
totals_of(const Submission &s)
{
	Totals t;
	for (const Program &p : s.programs)
		add(t, p);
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

std::string
text_of(const Submission &s, bool classic)
{
	Totals all = totals_of(s);
	std::string line = s.name + ": " + counts(all, classic) + " (";
	for (std::size_t i = 0; i < s.programs.size(); ++i) {
		Totals one;
		add(one, s.programs[i]);
		line += (i == 0 ? "" : "; ") + std::string(s.programs[i].name) +
		    " " + count(one, 0);
		if (!classic)
			line += ", " + count(one, 1);
	}
	line += ")";
	if (all.skipped != 0)
		line += ", " + std::to_string(all.skipped) + " skipped";
	std::string text = line + "\n";
	if (!s.failure.empty())
		return text + wrapped("not graded: " + s.failure, "  ");
	for (const Program &p : s.programs) {
		if (!p.failure.empty()) {
			text += "  " + std::string(p.name) +
			    ": each case fails\n" + failure_text(p);
			continue;
		}
		for (std::size_t i = 0; i < p.cases.size(); ++i)
			if (p.outcomes[i].result == "fail")
				text += "  " + std::string(p.name) + "." +
				    p.cases[i]->name + "\n" +
				    p.outcomes[i].report;
	}
	return text;
}

void
write_csv(std::ostream &out, const std::vector<Submission> &class_)
{
	out << "submission,program,case,grade,result,reason\n";
	for (const Submission &s : class_)
		for (const Program &p : s.programs)
			for (std::size_t i = 0; i < p.cases.size(); ++i)
				out << csv_field(s.name) << ',' << p.name << ','
				    << p.cases[i]->name << ','
				    << grade(*p.cases[i]) << ','
				    << p.outcomes[i].result << ','
				    << csv_field(p.outcomes[i].reason) << "\n";
}

void
write_junit(std::ostream &out, const Submission &s)
{
	std::size_t tests = 0;
	std::size_t failures = 0;
	std::size_t skipped = 0;
	double seconds = 0;
	for (const Program &p : s.programs)
		for (const Outcome &o : p.outcomes) {
			++tests;
			failures += o.result == "fail" ? 1 : 0;
			skipped += o.result == "skip" ? 1 : 0;
			seconds += o.seconds;
		}
	const std::string time = seconds_of(seconds);
	out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	    << "<testsuites name=\"" << xml(s.name) << "\" tests=\"" << tests
	    << "\" failures=\"" << failures << "\" errors=\"0\" skipped=\""
	    << skipped << "\" time=\"" << time << "\">\n"
	    << "  <testsuite name=\"" << xml(s.name) << "\" tests=\"" << tests
	    << "\" failures=\"" << failures << "\" errors=\"0\" skipped=\""
	    << skipped << "\" time=\"" << time << "\">\n";
	for (const Program &p : s.programs)
		for (std::size_t i = 0; i < p.cases.size(); ++i) {
			const Outcome &o = p.outcomes[i];
			out << "    <testcase classname=\"" << xml(s.name)
			    << '.' << p.name << "\" name=\"" << p.cases[i]->name
			    << "\" time=\"" << seconds_of(o.seconds) << "\"";
			if (o.result == "pass") {
				out << "/>\n";
				continue;
			}
			out << ">\n      <"
			    << (o.result == "skip" ? "skipped" : "failure")
			    << " message=\"" << xml(o.reason) << "\">"
			    << xml(p.failure.empty() ? o.report
						     : failure_text(p))
			    << "</"
			    << (o.result == "skip" ? "skipped" : "failure")
			    << ">\n    </testcase>\n";
		}
	out << "  </testsuite>\n</testsuites>\n";
}

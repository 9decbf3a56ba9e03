// The per-case and the totals CSV, as RFC 4180 writes them.
#include <ostream>

#include "exports.hpp"
#include "text.hpp"

std::string
csv_field(const std::string &bytes)
{
	// A line break or tab stays, quoted; any other control byte and
	// any byte that is not UTF-8 is escaped, so that a CSV reader
	// decoding UTF-8 takes every row.
	std::string text = escaped(bytes, Kept::tab_and_line_ends);
	if (!text.empty() &&
	    std::string_view("=+-@\t\r").find(text.front()) !=
		std::string_view::npos)
		text.insert(0, 1, '\'');
	const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
	    (!text.empty() &&
		(text.front() == ' ' || text.back() == ' ' ||
		    text.front() == '\''));
	if (!quote)
		return text;
	std::string out = "\"";
	for (char c : text)
		out += c == '"' ? std::string("\"\"") : std::string(1, c);
	return out + "\"";
}

void
write_csv(std::ostream &out, const std::vector<Submission> &class_,
    const Reporting &r)
{
	out << "submission,program,case,grade,result,reason,points,maximum\r\n";
	for (const Submission &s : class_)
		for (const Program &p : s.programs)
			for (std::size_t i = 0; i < p.cases.size(); ++i) {
				const Case &c = *p.cases[i];
				const Outcome &o = p.outcomes[i];
				const double worth = o.result == "skip"
				    ? 0
				    : r.points.of(p.name, c);
				out << csv_field(s.name) << ',' << p.name << ','
				    << c.name << ',' << grade(c) << ','
				    << o.result << ','
				    << csv_field(within(s, o.reason)) << ','
				    << points_text(
					   o.result == "pass" ? worth : 0)
				    << ',' << points_text(worth) << "\r\n";
			}
}

namespace {

// "15 of 20": a spreadsheet takes 15/20 for a date.
std::string
of(const Totals &t, std::size_t grade)
{
	return std::to_string(t.passed[grade]) + " of " +
	    std::to_string(t.all[grade]);
}

} // namespace

void
write_totals(std::ostream &out, const std::vector<Submission> &class_,
    const Reporting &r)
{
	out << "submission,name,id,classic,robust,points,maximum,status\r\n";
	for (const Submission &s : class_) {
		const Totals t = totals_of(s, r.points);
		out << csv_field(s.name) << ',' << csv_field(student_of(s))
		    << ',' << csv_field(participant_of(s)) << ',' << of(t, 0)
		    << ',' << (r.classic ? "" : of(t, 1)) << ','
		    << points_text(t.points) << ',' << points_text(t.maximum)
		    << ',' << (s.failure.empty() ? "graded" : "not graded")
		    << "\r\n";
	}
}

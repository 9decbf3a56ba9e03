// Moodle's offline grading worksheet, filled in: the grade and the
// feedback of each participant graded, every other byte as it was.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "exports.hpp"
#include "text.hpp"

namespace {

struct Field {
	// cppcheck-suppress unusedStructMember
	std::size_t begin; // in the worksheet, as written
	std::size_t end;
	std::string value; // as read
};

using Record = std::vector<Field>;

// The records of a CSV file as RFC 4180 reads them, each field where it
// stands, so that the fields left alone are copied byte for byte.
std::vector<Record>
records_of(const std::string &text)
{
	std::vector<Record> records;
	// A byte order mark, as a spreadsheet may leave it, before the first
	// field and no part of it.
	std::size_t at = text.rfind("\xef\xbb\xbf", 0) == 0 ? 3 : 0;
	while (at < text.size()) {
		Record record;
		for (;;) {
			Field f{ .begin = at, .end = at, .value = "" };
			if (at < text.size() && text[at] == '"') {
				for (++at;; ++at) {
					if (at >= text.size())
						throw std::runtime_error(
						    "a quote is not closed");
					if (text[at] != '"')
						f.value += text[at];
					else if (at + 1 < text.size() &&
					    text[at + 1] == '"')
						f.value += text[++at];
					else
						break;
				}
				++at;
			}
			while (at < text.size() && text[at] != ',' &&
			    text[at] != '\n' &&
			    !(text[at] == '\r' && at + 1 < text.size() &&
				text[at + 1] == '\n'))
				f.value += text[at++];
			f.end = at;
			record.push_back(f);
			if (at < text.size() && text[at] == ',') {
				++at;
				continue;
			}
			at += at < text.size() && text[at] == '\r' ? 2 : 1;
			break;
		}
		records.push_back(record);
	}
	return records;
}

std::size_t
column(const Record &header, const std::string &name)
{
	for (std::size_t i = 0; i < header.size(); ++i) {
		if (header[i].value == name)
			return i;
	}
	return header.size();
}

// "Participant 123456": the number.
std::string
participant_in(const std::string &identifier)
{
	std::size_t digits = identifier.find_last_not_of("0123456789");
	digits = digits == std::string::npos ? 0 : digits + 1;
	return identifier.substr(digits);
}

// The points on the worksheet's scale, where it gives one: 100.00, or
// 100,00 as some languages write it.
std::string
grade_on(const Totals &t, std::string scale)
{
	std::replace(scale.begin(), scale.end(), ',', '.');
	char *end = nullptr;
	double maximum = std::strtod(scale.c_str(), &end);
	double scaled = t.points;
	if (end != scale.c_str() && maximum > 0 && t.maximum > 0)
		scaled = t.points / t.maximum * maximum;
	char text[32];
	const int n = std::snprintf(text, sizeof text, "%.2f", scaled);
	return n > 0 ? std::string(text) : "0.00";
}

} // namespace

std::string
filled_worksheet(const std::string &worksheet,
    const std::vector<Submission> &class_, const Reporting &r,
    std::vector<std::string> &missing)
{
	const std::vector<Record> records = records_of(worksheet);
	if (records.empty())
		throw std::runtime_error("no header");
	const Record &header = records.front();
	const std::size_t id = column(header, "Identifier");
	const std::size_t grade_at = column(header, "Grade");
	const std::size_t scale = column(header, "Maximum Grade");
	const std::size_t feedback = column(header, "Feedback comments");
	if (id == header.size() || grade_at == header.size())
		throw std::runtime_error(
		    "no column Identifier or Grade: not a grading worksheet");

	std::map<std::string, const Submission *> by_participant;
	for (const Submission &s : class_)
		if (!participant_of(s).empty())
			by_participant[participant_of(s)] = &s;
	// Each field replaced, by where it starts.
	std::map<std::size_t, std::pair<std::size_t, std::string>> changes;
	for (std::size_t i = 1; i < records.size(); ++i) {
		const Record &row = records[i];
		if (id >= row.size() || grade_at >= row.size())
			continue;
		auto found = by_participant.find(participant_in(row[id].value));
		if (found == by_participant.end() || row[id].value.empty())
			continue;
		const Submission &s = *found->second;
		by_participant.erase(found);
		const Totals t = totals_of(s, r.points);
		changes[row[grade_at].begin] = { row[grade_at].end,
			csv_field(grade_on(
			    t, scale < row.size() ? row[scale].value : "")) };
		// Moodle's feedback comments are HTML.
		if (feedback < row.size())
			changes[row[feedback].begin] = { row[feedback].end,
				csv_field(
				    markup_of_text(escaped(feedback_of(s, r)),
					Markup::html)) };
	}
	for (const auto &[participant, s] : by_participant)
		missing.push_back(s->name);

	std::string out;
	std::size_t at = 0;
	for (const auto &[begin, change] : changes) {
		out += worksheet.substr(at, begin - at) + change.second;
		at = change.first;
	}
	return out + worksheet.substr(at);
}

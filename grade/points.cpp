/*
 * Reads a teacher's points file and answers what a case is worth. Names are checked against the
 * suites' own cases while reading, so a misspelt one stops the read. Case lines go into a map,
 * where a repeat overwrites, and label lines into a list whose order decides between them.
 */
#include "points.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "cases.hpp"

Points
Points::read(const std::string &path)
{
	std::ifstream in(path);
	if (!in)
		throw std::runtime_error(path + ": " + std::strerror(errno));
	std::set<std::string> cases;
	for (const Case &c : fork_wait_cases())
		cases.insert(std::string("fork_wait.") + c.name);
	for (const Case &c : fork_pids_cases())
		cases.insert(std::string("fork_pids.") + c.name);
	static const std::set<std::string> labels = { "classic", "robust",
		"fork_wait", "fork_pids" };
	Points p;
	std::size_t number = 0;
	for (std::string line; std::getline(in, line);) {
		++number;
		auto wrong = [&](const std::string &what) {
			std::string where = path;
			where += ":" + std::to_string(number) + ": ";
			return std::runtime_error(where += what);
		};
		if (const std::size_t hash = line.find('#');
		    hash != std::string::npos)
			line.resize(hash);
		std::istringstream words(line);
		std::string name;
		std::string value;
		std::string more;
		if (!(words >> name))
			continue;
		if (!(words >> value) || (words >> more))
			throw wrong("not a name and its points");
		char *end = nullptr;
		// strtod leaves errno alone on success, so it is cleared first. The end pointer catches
		// "2x", and isfinite catches "nan", which passes both range checks.
		errno = 0;
		double points = std::strtod(value.c_str(), &end);
		if (errno != 0 || *end != '\0' || !std::isfinite(points) ||
		    points < 0 || points > 1e6)
			throw wrong(
			    "not a number of points from 0 to 1000000: " +
			    value);
		if (cases.contains(name))
			p.cases_[name] = points;
		else if (labels.contains(name))
			p.labels_.emplace_back(name, points);
		else
			throw wrong("neither a case nor a label: " + name);
	}
	// getline stops alike at the end and on a read error; only bad() tells them apart.
	if (in.bad())
		throw std::runtime_error(path + ": " + std::strerror(errno));
	return p;
}

double
Points::of(const char *program, const Case &c) const
{
	auto own = cases_.find(std::string(program) + "." + c.name);
	if (own != cases_.end())
		return own->second;
	// For a classic case of fork_wait, "classic 2" and then "fork_wait 3" give 3; in the other
	// order, 2.
	double points = 1;
	for (const auto &[label, value] : labels_)
		if (label == program || label == grade(c))
			points = value;
	return points;
}

std::string
points_text(double points)
{
	char text[32];
	if (std::snprintf(text, sizeof text, "%.2f", points) <= 0)
		return "0";
	std::string out = text;
	// The decimal point stops this loop, so "100.00" becomes "100" and not "1".
	while (out.back() == '0')
		out.pop_back();
	if (out.back() == '.')
		out.pop_back();
	return out;
}

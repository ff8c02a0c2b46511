// Markdown rendering of the benchmark tables.
#include "bench/report.h"

#include <cstdio>

namespace bench {

// Renders benchmark results as Markdown. goals_table builds a Table from the goals and, when given
// the text of an earlier run, has earlier_figure look up each figure by name in it; markdown then
// turns a Table into text. The two halves share a format: earlier_figure searches for the exact "|
// cell | " spacing that the row lambda here writes, so a change to that spacing also breaks the
// lookup.
std::string markdown(const Table& table) {
  std::string out = "## " + table.title + "\n\n";
  if (!table.note.empty()) out += table.note + "\n\n";
  auto row = [&out](const std::vector<std::string>& cells) {
    out += "|";
    for (const std::string& cell : cells) out += " " + cell + " |";
    out += "\n";
  };
  row(table.columns);
  out += "|";
  // The first column keeps the default alignment and the others align right: three columns give
  // "|---|--:|--:|".
  for (std::size_t i = 0; i < table.columns.size(); ++i) out += i == 0 ? "---|" : "--:|";
  out += "\n";
  for (const auto& cells : table.rows) row(cells);
  // The blank line ends the pipe table; without it the footer would be read as another row.
  if (!table.footer.empty()) out += "\n" + table.footer + "\n";
  return out + "\n";
}

namespace {

// The "Measured" cell of the row for `figure` in an earlier run's goals table; "-" if none.
std::string earlier_figure(const std::string& markdown, const std::string& figure) {
  const std::string start = "| " + figure + " | ";
  const std::size_t at = markdown.find(start);
  if (at == std::string::npos) return "-";
  const std::size_t goal_end = markdown.find(" | ", at + start.size());
  if (goal_end == std::string::npos) return "-";
  const std::size_t measured_end = markdown.find(" | ", goal_end + 3);
  if (measured_end == std::string::npos) return "-";
  // Each 3 skips a " | " separator. In "| p99 | 5 ms | 3 ms | yes |", goal_end is the separator
  // after "5 ms", and the result is "3 ms".
  return markdown.substr(goal_end + 3, measured_end - goal_end - 3);
}

}  // namespace

Table goals_table(const std::vector<Goal>& goals, const std::string& before_markdown) {
  Table t;
  t.title = "Goals";
  const bool with_before = !before_markdown.empty();
  t.note = with_before ? "Each figure of this run against its goal, beside the same figure of the "
                         "earlier run (`docs/PERFORMANCE-before.md`)."
                       : "Each figure of this run against its goal.";
  t.columns = {"Figure", "Goal"};
  if (with_before) t.columns.push_back("Before");
  // The order must match the cells pushed for each goal below, with Before third when present.
  t.columns.insert(t.columns.end(), {"Measured", "Met"});
  std::string short_of;
  for (const Goal& g : goals) {
    std::vector<std::string> row = {g.figure, g.goal};
    if (with_before) row.push_back(earlier_figure(before_markdown, g.figure));
    row.insert(row.end(), {g.measured, g.met ? "yes" : "**no**"});
    t.rows.push_back(row);
    if (!g.met) short_of += "\n- " + g.figure + ": " + g.measured + " (goal " + g.goal + ")";
  }
  t.footer = short_of.empty() ? "Every figure meets its goal."
                              : "Short of the goal:\n" + short_of;
  return t;
}

std::string fixed(double value, int decimals) {
  char text[64];
  // Text beyond 63 characters is cut, not overrun.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string integer(long long value) { return std::to_string(value); }

}  // namespace bench

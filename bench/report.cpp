// Markdown rendering of the benchmark tables.
#include "bench/report.h"

#include <cstdio>

namespace bench {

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
  for (std::size_t i = 0; i < table.columns.size(); ++i) out += i == 0 ? "---|" : "--:|";
  out += "\n";
  for (const auto& cells : table.rows) row(cells);
  if (!table.footer.empty()) out += "\n" + table.footer + "\n";
  return out + "\n";
}

Table goals_table(const std::vector<Goal>& goals) {
  Table t;
  t.title = "Goals";
  t.note = "Each figure of this run against its goal.";
  t.columns = {"Figure", "Goal", "Measured", "Met"};
  std::string short_of;
  for (const Goal& g : goals) {
    t.rows.push_back({g.figure, g.goal, g.measured, g.met ? "yes" : "**no**"});
    if (!g.met) short_of += "\n- " + g.figure + ": " + g.measured + " (goal " + g.goal + ")";
  }
  t.footer = short_of.empty() ? "Every figure meets its goal."
                              : "Short of the goal:\n" + short_of;
  return t;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string integer(long long value) { return std::to_string(value); }

}  // namespace bench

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

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string integer(long long value) { return std::to_string(value); }

}  // namespace bench

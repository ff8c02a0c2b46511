// The benchmarks' tables: each a title, a few lines saying what was measured and how, and rows
// of cells, printed to the terminal and collected into one Markdown file.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Table {
  std::string title;
  std::string note;  // Markdown paragraphs under the title
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::string footer;  // Markdown after the table (findings, before/after figures)
};

// A figure held against its goal; `make bench` lists them all and names those that fall short.
struct Goal {
  std::string figure;
  std::string goal;
  std::string measured;
  bool met = false;
};

// The goals as a table, with a closing line naming the figures that fall short. With the
// Markdown of an earlier run, its measured figures (by figure name) stand in a column before.
Table goals_table(const std::vector<Goal>& goals, const std::string& before_markdown = {});

// The table as Markdown: "## title", the note, a pipe table, the footer.
std::string markdown(const Table& table);

// Number formatting for the cells.
std::string fixed(double value, int decimals);
std::string integer(long long value);

}  // namespace bench

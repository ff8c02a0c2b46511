// The results bulletin of the sysop tools: reads the live questions under a shared lock and
// writes their results tables as an ANSI screen file, plain text or JSON.
#include "poll/bulletin.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "door/colour_output.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/file_replace.h"
#include "platform/presence_lock.h"
#include "platform/wait.h"

namespace {

constexpr int rule_width = 76;
constexpr std::int64_t retry_limit_ms = 20000;  // as patient as the door with a busy file
constexpr std::int64_t retry_pause_ms = 100;

// Attributes of the results screen.
constexpr std::uint8_t heading_colour = 15;  // bright white
constexpr std::uint8_t title_colour = 11;    // bright cyan: question and column header
constexpr std::uint8_t rule_colour = 1;      // dark blue
constexpr std::uint8_t row_colour = 3;       // dark cyan
constexpr std::uint8_t bar_colour = 15;      // bright white
constexpr std::uint8_t total_colour = 11;    // bright cyan
constexpr std::uint8_t author_colour = 2;    // dark green
constexpr std::uint8_t plain_colour = 7;     // grey: the colour a page is cleared in

constexpr std::string_view heading = "  Plebisco: Ergebnisse der Umfragen";
constexpr std::string_view column_header = "  Antwort                         Votes  PCT   Grafik";
constexpr std::string_view no_questions = "  Bis jetzt gibt es keine Fragen.";
// Rows between the heading (and the blank row under it) and the end of a page.
constexpr int page_body_rows = bulletin_page_rows - 2;

constexpr const char* usage_line =
    "usage: plebisco bulletin [--format ansi|text|json] [--output FILE]\n";

// A text from the file with its control bytes shown as '?': an ESC typed into an answer must
// not reach the reader's terminal as a sequence.
template <std::size_t N>
void printable(const FixedText<N>& field, char (&out)[N]) {
  const std::size_t length = text_of(field).copy(out, N - 1);
  out[length] = '\0';
  cp437::replace_control_bytes(out, length);
}

// Lines of ANSI or plain text, with colour changes only in the ANSI form.
struct TextSink {
  std::string& out;
  bool ansi;
  int current = -1;

  void colour(std::uint8_t attribute) {
    if (!ansi) return;
    char sequence[32];
    const std::size_t length = ansi_colour_sequence(current, attribute, sequence);
    out.append(sequence, length);
    current = attribute;
  }
  void put(std::string_view text) { out.append(text.data(), text.size()); }
  void end_line() {
    if (!ansi)
      while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "\r\n";
  }
  void rule() {
    colour(rule_colour);
    put("  ");
    out.append(rule_width, static_cast<char>(0xC4));
    end_line();
  }
};

int block_rows(const QuestionRecord& record) { return used_answers(record) + 6; }

// One question: its text, the table of answers with votes, percentages and bars, the total
// and the author; block_rows() lines.
void render_block(TextSink& sink, const QuestionRecord& record) {
  char line[160];
  char text[69];
  printable(record.text, text);
  sink.colour(title_colour);
  std::snprintf(line, sizeof line, "  Frage: %s", text);
  sink.put(line);
  sink.end_line();
  sink.put(column_header);
  sink.end_line();
  sink.rule();

  const char bar = sink.ansi ? static_cast<char>(0xFE) : '=';
  const int answers = used_answers(record);
  for (int i = 0; i < answers; ++i) {
    const auto index = static_cast<std::size_t>(i);
    char answer[31];
    printable(record.answers[index], answer);
    const std::uint16_t votes = record.votes[index];
    const ResultShare share = result_share(votes, record.total_votes);
    sink.colour(row_colour);
    std::snprintf(line, sizeof line, "  %-30.30s  %5u  %3u%%  ", answer,
                  static_cast<unsigned>(votes), share.percent);
    sink.put(line);
    sink.colour(bar_colour);
    sink.out.append(static_cast<std::size_t>(share.bar), bar);
    sink.end_line();
  }
  sink.rule();

  sink.colour(total_colour);
  std::snprintf(line, sizeof line, "                    Gesamt Votes: %5u",
                static_cast<unsigned>(record.total_votes));
  sink.put(line);
  sink.end_line();

  char author[36];
  printable(record.author, author);
  sink.colour(author_colour);
  std::snprintf(line, sizeof line, "  Frage wurde von %s gestellt!", author);
  sink.put(line);
  sink.end_line();
}

// Pages of the ANSI form: the first question of each page. A question starts a new page when
// its table would not fit below the ones already on the page; every table fits on an empty one.
struct Pages {
  std::array<int, max_questions + 1> first{};
  int count = 0;
};

Pages paginate(const LiveQuestions& questions) {
  Pages pages;
  pages.first[0] = 0;
  pages.count = 1;
  int used = 0;
  for (int i = 0; i < questions.count; ++i) {
    const int rows = block_rows(questions.entries[static_cast<std::size_t>(i)].record);
    const int needed = used == 0 ? rows : used + 1 + rows;  // a blank row between two tables
    if (used > 0 && needed > page_body_rows) {
      pages.first[static_cast<std::size_t>(pages.count++)] = i;
      used = rows;
    } else {
      used = needed;
    }
  }
  pages.first[static_cast<std::size_t>(pages.count)] = questions.count;
  return pages;
}

void render_ansi(const LiveQuestions& questions, std::string& out) {
  TextSink sink{out, true};
  const Pages pages = paginate(questions);
  for (int page = 0; page < pages.count; ++page) {
    const std::size_t start = out.size();
    sink.current = -1;
    sink.colour(plain_colour);
    sink.put("\x1b[2J\x1b[H");
    const auto rows_from = [&]() {
      int rows = 0;
      for (std::size_t i = start; i < out.size(); ++i) rows += out[i] == '\n';
      return rows;
    };
    sink.colour(heading_colour);
    char line[100];
    char page_number[32];
    std::snprintf(page_number, sizeof page_number, "Seite %d/%d", page + 1, pages.count);
    std::snprintf(line, sizeof line, "%-*s%s", 78 - static_cast<int>(std::strlen(page_number)),
                  heading.data(), page_number);
    sink.put(line);
    sink.end_line();
    sink.end_line();
    const int from = pages.first[static_cast<std::size_t>(page)];
    const int to = pages.first[static_cast<std::size_t>(page + 1)];
    if (questions.count == 0) {
      sink.colour(title_colour);
      sink.put(no_questions);
      sink.end_line();
    }
    for (int i = from; i < to; ++i) {
      if (i > from) sink.end_line();
      render_block(sink, questions.entries[static_cast<std::size_t>(i)].record);
    }
    // Every page fills the screen but its last row, so a BBS that pauses after each screen
    // full of lines pauses at the end of each page.
    for (int rows = rows_from(); rows < bulletin_page_rows; ++rows) sink.end_line();
  }
  sink.put("\x1b[0m");  // the BBS goes on in its plain colours
}

void render_text(const LiveQuestions& questions, std::string& out) {
  TextSink sink{out, false};
  sink.put(heading);
  sink.end_line();
  sink.end_line();
  if (questions.count == 0) {
    sink.put(no_questions);
    sink.end_line();
  }
  for (int i = 0; i < questions.count; ++i) {
    if (i > 0) sink.end_line();
    render_block(sink, questions.entries[static_cast<std::size_t>(i)].record);
  }
}

// A code page 437 text as a JSON string in UTF-8.

void render_json(const LiveQuestions& questions, std::string& out) {
  char number[64];
  out += "{\n  \"questions\": [";
  for (int q = 0; q < questions.count; ++q) {
    const LiveQuestion& entry = questions.entries[static_cast<std::size_t>(q)];
    const QuestionRecord& record = entry.record;
    out += q == 0 ? "\n" : ",\n";
    std::snprintf(number, sizeof number,
                  "    {\n      \"id\": %d,\n      \"text\": ", entry.number);
    out += number;
    cp437::append_json_string(out, text_of(record.text));
    out += ",\n      \"author\": ";
    cp437::append_json_string(out, text_of(record.author));
    std::snprintf(number, sizeof number, ",\n      \"own_answers\": %s,\n      \"created\": %ld,\n",
                  record.own_answers ? "true" : "false", static_cast<long>(record.created));
    out += number;
    std::snprintf(number, sizeof number, "      \"total_votes\": %u,\n      \"answers\": [",
                  static_cast<unsigned>(record.total_votes));
    out += number;
    const int answers = used_answers(record);
    for (int i = 0; i < answers; ++i) {
      const auto index = static_cast<std::size_t>(i);
      out += i == 0 ? "\n        {\"text\": " : ",\n        {\"text\": ";
      cp437::append_json_string(out, text_of(record.answers[index]));
      const ResultShare share = result_share(record.votes[index], record.total_votes);
      std::snprintf(number, sizeof number, ", \"votes\": %u, \"percent\": %u}",
                    static_cast<unsigned>(record.votes[index]), share.percent);
      out += number;
    }
    out += "\n      ]\n    }";
  }
  out += questions.count == 0 ? "]\n}\n" : "\n  ]\n}\n";
}

const char* error_text(platform::FileError error) {
  switch (error) {
    case platform::FileError::access_denied:
      return "access denied";
    case platform::FileError::not_found:
      return "not found";
    case platform::FileError::symbolic_link:
      return "a symbolic link, not followed";
    default:
      return "input/output error";
  }
}

bool parse_format(std::string_view word, BulletinFormat& format) {
  if (word == "ansi")
    format = BulletinFormat::ansi;
  else if (word == "text")
    format = BulletinFormat::text;
  else if (word == "json")
    format = BulletinFormat::json;
  else
    return false;
  return true;
}

}  // namespace

platform::SharedFile open_tool_file(const char* name, platform::SharedMode mode,
                                    platform::FileError& error) {
  const std::int64_t start = platform::monotonic_ms();
  for (;;) {
    platform::SharedFile file = platform::open_shared_file(name, mode, error);
    if (file || error != platform::FileError::access_denied) return file;
    if (platform::monotonic_ms() - start >= retry_limit_ms) return file;
    platform::sleep_ms(retry_pause_ms);
  }
}

void set_tool_reason(ToolReason& reason, const char* format, ...) {
  char line[sizeof(ToolReason)];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  set_text(reason, line);
}

const char* file_error_text(platform::FileError error) { return error_text(error); }

int read_live_questions(LiveQuestions& questions, ToolReason& reason) {
  questions.count = 0;
  platform::FileError error = platform::FileError::none;
  platform::SharedFile file =
      open_tool_file(question_file_name, platform::SharedMode::read_only, error);
  if (!file) {
    if (error == platform::FileError::not_found) return 1;  // no question asked yet
    set_tool_reason(reason, "cannot open %s: %s", question_file_name, error_text(error));
    return 0;
  }
  QuestionBytes bytes{};
  for (int number = 0; number < max_questions; ++number) {
    const std::int64_t got = file.read_at(question_offset(number), bytes.data(), bytes.size());
    if (got < 0) {
      set_tool_reason(reason, "cannot read %s", question_file_name);
      return 0;
    }
    if (got != question_record_size) break;
    QuestionRecord record = decode_question(bytes);
    if (record.deleted != 0) continue;
    LiveQuestion& entry = questions.entries[static_cast<std::size_t>(questions.count++)];
    entry.number = number;
    entry.record = record;
  }
  return 1;
}

void render_bulletin(BulletinFormat format, const LiveQuestions& questions, std::string& out) {
  out.clear();
  switch (format) {
    case BulletinFormat::ansi:
      render_ansi(questions, out);
      break;
    case BulletinFormat::text:
      render_text(questions, out);
      break;
    case BulletinFormat::json:
      render_json(questions, out);
      break;
  }
}

int write_tool_output(const char* path, const std::string& bytes, ToolReason& reason) {
  if (!path) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    if (std::fflush(stdout) != 0 || !written) {
      set_text(reason, "cannot write to standard output");
      return 0;
    }
    return 1;
  }
  // A new file beside the old one, created exclusively and renamed over it: a reader never
  // sees half a bulletin, and a link planted at either name leads nowhere.
  platform::ReplaceError error = platform::ReplaceError::none;
  platform::ReplaceOptions options;
  options.create = true;
  if (!platform::replace_file(path, bytes, options, error)) {
    set_tool_reason(reason, "cannot write %s: %s", path, platform::replace_error_text(error));
    return 0;
  }
  return 1;
}

int run_bulletin(int argc, char** argv) {
  BulletinFormat format = BulletinFormat::ansi;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    std::string_view value;
    bool has_value = false;
    const auto take_value = [&](std::string_view option) {
      if (word.substr(0, option.size()) != option) return false;
      if (word.size() == option.size()) {
        if (i + 1 < argc) {
          value = argv[++i];
          has_value = true;
        }
        return true;
      }
      if (word[option.size()] != '=') return false;
      value = word.substr(option.size() + 1);
      has_value = true;
      return true;
    };
    if (word == "--help" || word == "-h") {
      std::fputs(usage_line, stdout);
      return 0;
    }
    if (take_value("--format")) {
      if (!has_value || !parse_format(value, format)) {
        std::fprintf(stderr, "plebisco bulletin: --format takes ansi, text or json\n");
        return 2;
      }
    } else if (take_value("--output")) {
      if (!has_value || value.empty()) {
        std::fprintf(stderr, "plebisco bulletin: --output takes a file name\n");
        return 2;
      }
      output = value.data();  // points into argv, which lives as long as the process
    } else {
      std::fprintf(stderr, "plebisco bulletin: unknown argument '%s' (see --help)\n", argv[i]);
      return 2;
    }
  }

  static LiveQuestions questions;  // 200 records: kept out of the stack
  ToolReason reason{};
  if (!read_live_questions(questions, reason)) {
    std::fprintf(stderr, "plebisco bulletin: %s\n", reason.data());
    return 1;
  }
  std::string bytes;
  render_bulletin(format, questions, bytes);
  if (!write_tool_output(output, bytes, reason)) {
    std::fprintf(stderr, "plebisco bulletin: %s\n", reason.data());
    return 1;
  }
  return 0;
}

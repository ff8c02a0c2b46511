// find_or_add_user over a full user file: 30000 records, the caller last or absent (and first,
// for scale), in process. Besides Google Benchmark's own output, `--markdown FILE` writes the
// figures as a Markdown table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/session.h"
#include "platform/clock.h"
#include "poll/data_files.h"
#include "poll/poll_state.h"

namespace {

// Builds a fresh directory under /tmp with a user file of the given number of encoded records and
// returns its path; removing it is left to the caller. Record i is named "Caller i", so 30000
// records end with "Caller 29999".
std::string make_user_file(int records) {
  // mkdtemp writes the final name over the six X characters, so the pattern must be a writable
  // array.
  char pattern[] = "/tmp/plebisco-bench-XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  std::FILE* f = std::fopen((dir + "/" + user_file_name).c_str(), "wb");
  UserBytes bytes;
  for (int i = 0; i < records; ++i) {
    UserRecord user;
    set_text(user.name, "Caller " + std::to_string(i));
    encode_user(user, bytes);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  std::fclose(f);
  return dir;
}

// Google Benchmark may call this several times while it settles on an iteration count. Each call
// builds its own file and starts the door outside the timed loop.
void run(benchmark::State& state, const char* caller, int expected) {
  const std::string dir = make_user_file(max_users);
  const std::filesystem::path old = std::filesystem::current_path();
  // user_file_name carries no directory, so the size check below finds the file only from inside
  // this directory.
  std::filesystem::current_path(dir);
  ::setenv("DOOR_LINK", "fake", 1);
  platform::use_virtual_clock();
  door_session.local_mode = true;
  door_start();
  for (auto _ : state) {
    // Set again before each call, so an iteration does not depend on what the last one left in the
    // session. The copy is part of the measured time.
    set_text(door_session.caller_name, caller);
    const int result = find_or_add_user();
    if (result != expected) state.SkipWithError("find_or_add_user gave an unexpected result");
    benchmark::DoNotOptimize(result);
  }
  // The absent caller must not have been added: the file is full.
  if (std::filesystem::file_size(user_file_name) !=
      static_cast<std::uintmax_t>(max_users) * user_record_size)
    state.SkipWithError("the full user file changed");
  // Must come before the removal: a later run asks for the current path again, which fails in a
  // deleted directory.
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

void BM_FindFirstOf30000(benchmark::State& state) { run(state, "Caller 0", 1); }
// The last record's number is max_users - 1, so this name has to change along with max_users.
void BM_FindLastOf30000(benchmark::State& state) { run(state, "Caller 29999", 1); }
// No generated record has this name and the file has no free place, hence the expected result 0.
void BM_AbsentFrom30000(benchmark::State& state) { run(state, "Nobody Here", 0); }

BENCHMARK(BM_FindFirstOf30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindLastOf30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AbsentFrom30000)->Unit(benchmark::kMillisecond);

// Shows the runs as the console reporter does and keeps them for the Markdown table.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  // Columns are aligned either way; colour codes are added only when standard output is a
  // terminal.
  KeepingReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}
  // Runs arrive in batches during the benchmarks, so each batch is appended to those kept before.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    kept.insert(kept.end(), runs.begin(), runs.end());
  }
  std::vector<Run> kept;
};

// Matches a part of the name, so "BM_FindLastOf30000" gives the "last" label even with a suffix. A
// name with none of the three words gets an empty label.
const char* what(const std::string& name) {
  if (name.find("First") != std::string::npos) return "Caller is the first of 30000 records";
  if (name.find("Last") != std::string::npos) return "Caller is the last of 30000 records";
  if (name.find("Absent") != std::string::npos) return "Caller absent, file full (30000 records)";
  return "";
}

bool write_markdown(const std::string& path, const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "## Scale: find_or_add_user with 30000 user records\n\n"
         "In process (Google Benchmark): the door session started on a fake line, the user file "
         "of 30000 records of 236 bytes (6.8 MB) in the page cache, one call per iteration. The "
         "absent caller reads the whole file and adds nothing, since the file is full.\n\n"
         "| Case | Wall time per call | CPU time per call | Iterations |\n|---|--:|--:|--:|\n";
  for (const auto& run : runs) {
    // A failed run has no usable times; its message takes the second cell and two empty cells keep
    // the row at four columns.
    if (run.error_occurred) {
      out << "| " << what(run.benchmark_name()) << " | failed: " << run.error_message << " | | |\n";
      continue;
    }
    char real[32], cpu[32];
    const char* unit = benchmark::GetTimeUnitString(run.time_unit);
    // The adjusted time is per iteration and already in the run's own unit, so 1.5 in a
    // millisecond run prints as "1.500 ms".
    std::snprintf(real, sizeof real, "%.3f %s", run.GetAdjustedRealTime(), unit);
    std::snprintf(cpu, sizeof cpu, "%.3f %s", run.GetAdjustedCPUTime(), unit);
    out << "| " << what(run.benchmark_name()) << " | " << real << " | " << cpu << " | "
        << run.iterations << " |\n";
  }
  out << "\n";
  // A stream that could not be opened ignores the writes above and still reports failure here.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string markdown_path;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    // As the last argument, without a file name, the option stays in the list and is rejected
    // below with exit status 2.
    if (std::strcmp(argv[i], "--markdown") == 0 && i + 1 < argc) {
      markdown_path = argv[++i];
      continue;
    }
    rest.push_back(argv[i]);
  }
  int rest_count = static_cast<int>(rest.size());
  // Removes the flags it knows from the list and lowers the count, so what remains beyond the
  // program name is unrecognized.
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!markdown_path.empty() && !write_markdown(markdown_path, reporter.kept)) {
    std::fprintf(stderr, "bench_find_user: cannot write %s\n", markdown_path.c_str());
    return 1;
  }
  return 0;
}

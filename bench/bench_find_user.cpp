// find_or_add_user over a full user file: 30000 records, the caller last or absent.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "door/session.h"
#include "platform/clock.h"
#include "poll/data_files.h"
#include "poll/poll_state.h"

namespace {

std::string make_user_file(int records) {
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

void run(benchmark::State& state, const char* caller) {
  const std::string dir = make_user_file(max_users);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ::setenv("DOOR_LINK", "fake", 1);
  platform::use_virtual_clock();
  door_session.local_mode = true;
  door_start();
  for (auto _ : state) {
    set_text(door_session.caller_name, caller);
    benchmark::DoNotOptimize(find_or_add_user());
  }
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

void BM_FindLastOf30000(benchmark::State& state) { run(state, "Caller 29999"); }
void BM_AbsentFrom30000(benchmark::State& state) { run(state, "Nobody Here"); }

BENCHMARK(BM_FindLastOf30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AbsentFrom30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Placeholder so that the tree links; replaced by the real unit.
#include "platform/clock.h"
#include <chrono>
namespace platform {
std::int64_t monotonic_ms() { return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
std::uint32_t clock_ticks() { return static_cast<std::uint32_t>(monotonic_ms() * 182 / 10000); }
std::int64_t calendar_seconds() { return std::time(nullptr); }
std::tm local_time(std::int64_t c) { std::time_t t = c; std::tm r{}; localtime_r(&t, &r); return r; }
std::int64_t ticks_to_ms(std::uint32_t t) { return t * 55; }
void use_virtual_clock(std::int64_t) {}
void use_real_clock() {}
bool virtual_clock_active() { return false; }
void advance_virtual_clock(std::int64_t) {}
}

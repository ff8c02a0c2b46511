// Placeholder so that the tree links; replaced by the real unit.
#include "platform/link.h"
namespace platform {
static std::string out;
LinkOpenResult link_open(const LinkSettings&, std::string_view) { return LinkOpenResult::ok; }
void link_close() {}
bool link_is_open() { return false; }
LinkKind link_kind() { return LinkKind::none; }
std::size_t link_send(const char* d, std::size_t n) { out.append(d, n); return n; }
void link_flush() {}
std::size_t link_pending_output() { return 0; }
void link_discard_output() {}
bool link_wait_sent(std::int64_t) { return true; }
std::size_t link_receive(char*, std::size_t) { return 0; }
bool link_input_waiting() { return false; }
bool link_carrier() { return true; }
void link_set_dtr(bool) {}
void link_hang_up() {}
int link_read_fd() { return -1; }
int link_write_fd() { return -1; }
void fake_link_push_input(std::string_view, std::int64_t) {}
std::string fake_link_take_output() { std::string s; s.swap(out); return s; }
const std::string& fake_link_output() { return out; }
void fake_link_set_carrier(bool) {}
void fake_link_set_stalled(bool) {}
bool fake_link_dtr() { return true; }
}

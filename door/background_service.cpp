// Placeholder so that the tree links; replaced by the real unit.
#include "door/background_service.h"
void door_service() {}
int door_read_key(bool) { return 0; }
bool input_queue_push(std::uint8_t, bool) { return false; }
bool input_queue_pop(std::uint8_t&, bool*) { return false; }
bool input_queue_empty() { return true; }
void input_queue_clear() {}
void note_output_request(std::uint8_t) {}
std::int64_t door_service_next_due_ms() { return 1000; }

// Placeholder so that the tree links; replaced by the real unit.
#include "platform/wait.h"
namespace platform {
void wait_for_input(std::int64_t) {}
void sleep_ms(std::int64_t) {}
}

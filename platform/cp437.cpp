// Placeholder so that the tree links; replaced by the real unit.
#include "platform/cp437.h"
namespace cp437 {
std::string to_utf8(std::string_view b, bool) { return std::string(b); }
void append_utf8(std::string&, char32_t) {}
int Utf8Decoder::feed(unsigned char b) { return b; }
}

// Placeholder so that the tree links; replaced by the real unit.
#include "platform/shared_file.h"
namespace platform {
SharedFile::SharedFile(SharedFile&&) noexcept {}
SharedFile& SharedFile::operator=(SharedFile&&) noexcept { return *this; }
SharedFile::~SharedFile() {}
std::int64_t SharedFile::size() const { return -1; }
std::int64_t SharedFile::read_at(std::int64_t, void*, std::size_t) const { return -1; }
bool SharedFile::write_at(std::int64_t, const void*, std::size_t) { return false; }
bool SharedFile::sync() { return false; }
void SharedFile::close() {}
SharedFile open_shared_file(const char*, SharedMode, FileError& e) { e = FileError::other; return {}; }
void shared_file_fail_open(int, FileError) {}
}

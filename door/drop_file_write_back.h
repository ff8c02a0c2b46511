// The drop-file write-back at the end of a session: EXITINFO.BBS in the layout and size it
// was read in, and DOOR.SYS, SFDOORS.DAT or CHAIN.TXT rewritten with the caller's remaining
// time and settings. Each file is written as a new file beside the old one and renamed over
// it, keeping the old file's permissions, so a crash or a full disk never leaves a cut file.
#pragma once

#include <string>

// Writes back what read_drop_file read; a file that cannot be written stays as it was.
void write_back_drop_file();

// The text a rewritten drop file gets (empty for the formats that are not rewritten).
std::string drop_file_text();
// Replaces `path` by `bytes` through a new file beside it; false leaves the old file as it was.
bool replace_file(const char* path, const std::string& bytes);

// The drop-file write-back at the end of a session: EXITINFO.BBS in the layout and size it
// was read in, and DOOR.SYS, SFDOORS.DAT or CHAIN.TXT rewritten with the caller's remaining
// time and settings. Each file keeps its owner, group and mode: it is replaced through a new
// file renamed over it where that keeps them, else rewritten in place. A link, a read-only
// file or a file the door may not write is never written; every failure is logged.
#pragma once

#include <string>

// Writes back what read_drop_file read; a file that cannot be written stays as it was.
void write_back_drop_file();

// The text a rewritten drop file gets (empty for the formats that are not rewritten).
std::string drop_file_text();
// Replaces `path` by `bytes` (created when missing) keeping its owner, group and mode; false
// when it could not be written.
bool replace_file(const char* path, const std::string& bytes);

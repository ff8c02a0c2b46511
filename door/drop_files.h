// BBS drop files: the search and the readers of DORINFOx.DEF, CHAIN.TXT, SFDOORS.DAT, DOOR.SYS,
// CALLINFO.BBS, DOOR32.SYS and EXITINFO.BBS.
#pragma once

#include <cstddef>

// Finds `file_name` (any letter case, exact case first) in info_path, the current directory,
// then the directories of RA, QUICK, PCB and BBS. Writes the path found; false when none.
bool find_drop_file(const char* file_name, char* path_out, std::size_t size);
// Finds and reads the caller's drop file (and EXITINFO.BBS beside it); false when none.
bool read_drop_file();

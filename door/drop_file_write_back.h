// Writes the drop file (and EXITINFO.BBS) back at the end of the session.
#pragma once

void write_back_drop_file();

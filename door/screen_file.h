// Screen files: sent to the caller byte for byte and rendered on the local console, with page
// pausing and the caller's pause and stop requests.
#pragma once

int door_show_file(const char* name);
// Returns 1 to continue, 0 to stop; may switch `page_pausing` off for the rest of the file.
int door_page_prompt(bool& page_pausing);

// The poll door's process-wide state and its own configuration keywords.
#include "poll/poll_state.h"

#include <strings.h>

#include <cstdlib>

// Holds the one PollState and fills three of its fields from configuration keywords. Keywords
// match in any letter case, others are ignored, and a scene style other than TRUE means off.
PollState poll_state;

void poll_keyword_handler(const char* keyword, const char* value) {
  if (strcasecmp(keyword, "SECADD") == 0)
    poll_state.add_level = static_cast<std::uint16_t>(std::atoi(value));
  else if (strcasecmp(keyword, "SECDELETE") == 0)
    poll_state.delete_level = static_cast<std::uint16_t>(std::atoi(value));
  else if (strcasecmp(keyword, "SCENESTYLE") == 0)
    poll_state.scene_style = strcasecmp(value, "TRUE") == 0 ? 1 : 0;
}

// Placeholder so that the tree links; replaced by the real unit.
#include "poll/data_files.h"
void encode_question(const QuestionRecord&, QuestionBytes&) {}
QuestionRecord decode_question(const QuestionBytes&) { return {}; }
void encode_user(const UserRecord&, UserBytes&) {}
UserRecord decode_user(const UserBytes&) { return {}; }
int used_answers(const QuestionRecord&) { return 1; }
platform::SharedFile open_shared(const char*, platform::SharedMode) { return {}; }
int read_question(int, QuestionRecord&) { return 0; }
int find_or_add_user() { return 1; }

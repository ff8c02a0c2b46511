// Adding a question (main menu item 3): the question, up to ten answers and the confirmation,
// then the new record appended to the question file, which never holds more than 200 records.
#pragma once

void add_question();

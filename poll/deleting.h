// Deleting a question (main menu item 4): the question is marked deleted in place; it keeps its
// record, its number and its content, and no list shows it again.
#pragma once

void delete_question();

// Sets `deleted` in record `number` as it is in the file now, within one open, changing no
// other byte of it; 1, or 0 after a failure message.
int mark_deleted(int number);

// One poll operation of the main menu.
#pragma once

void answer_questions();

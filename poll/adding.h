// One poll operation of the main menu.
#pragma once

void add_question();

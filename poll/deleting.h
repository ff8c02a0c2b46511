// One poll operation of the main menu.
#pragma once

void delete_question();

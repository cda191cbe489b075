// Text colour of the process's console, by the classic console attribute
// numbers (7 grey, 12 bright red). Only a terminal gets the colour codes, so
// redirected output stays plain.
#pragma once

void SetConsoleTextColour(int attribute);

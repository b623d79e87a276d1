// qavrin: the game program.
#include "app/main/game.h"

int main(int argc, char** argv) { return qavrin::RunProgram(argc, argv, qavrin::ProgramFolder()); }

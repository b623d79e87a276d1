// qavrin: the game program.
#include "app/main/act_classes.h"
#include "app/main/game.h"

int main(int argc, char** argv) {
    qavrin::ActClassRegistrations actClasses;  // before anything reads an act
    return qavrin::RunProgram(argc, argv, qavrin::ProgramFolder());
}

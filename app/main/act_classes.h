// The act class registrations at start-up: one binder per serialisable act class, made before
// anything reads an act (the first statement of the program) and unmade in reverse order at exit.
// The order is the registrations' table (act/core/binder_registrations.h): the engine render
// layout first, then the act library's classes. The program installs its own class's step here;
// the act library's content classes install theirs in Act::InstallContentBinderSteps.
//
// Threads: start-up and exit (and tests).
#pragma once

namespace qavrin {

// Installs the maker of every act class the program has.
void InstallActClassSteps();

// The program's act binders for the object's lifetime.
class ActClassRegistrations {
public:
    ActClassRegistrations();
    ~ActClassRegistrations();
    ActClassRegistrations(const ActClassRegistrations&) = delete;
    ActClassRegistrations& operator=(const ActClassRegistrations&) = delete;
};

}  // namespace qavrin

#pragma once
// The program as a desktop application: one instance per user session; a
// second start hands its sign-in address to the first and ends.

namespace zib::shell::gtk {

// Runs until the program ends; returns the exit status.
int laufen(int argc, char** argv);

}  // namespace zib::shell::gtk

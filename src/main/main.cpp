/*
 * Hands the command line to ProgramEntry and returns its exit code.
 */
#include "main/program_entry.h"

int main(int argc, char** argv) { return vantorel::ProgramEntry(argc, argv); }

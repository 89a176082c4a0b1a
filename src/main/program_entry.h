#pragma once
// The vantorel program: reads the switches, prepares the process, performs
// the one-shot jobs the switches ask for, runs the instances, and takes the
// process down again. Answers the exit code, 0 or 1.
namespace vantorel {

int ProgramEntry(int argc, char** argv);

}  // namespace vantorel

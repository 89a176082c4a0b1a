#pragma once
namespace vantorel {

// The version line and the switch summary, on standard output.
void PrintUsage();

}  // namespace vantorel

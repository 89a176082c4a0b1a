#pragma once
// The number of processors this process may run on.

namespace NSquemot {

// Counts the processors of the process's CPU affinity mask (what a container
// grants), falling back to the processors online; at least 1.
unsigned ProcessorCount();

}  // namespace NSquemot

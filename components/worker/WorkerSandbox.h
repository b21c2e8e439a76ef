#pragma once
// The limits a decoding process runs under. What a hostile picture can make a
// decoder do ends at them: memory, CPU time, file size, the library's own
// and the system calls decoding needs.

#include <QtGlobal>

namespace WorkerSandbox {

// Memory, file size, core dumps and descriptors; once, before the first
// picture.
void applyLimits();
// From here on files open only for reading, and only where libraries, fonts
// and system data live: never the user's own files. The picture comes as an
// open descriptor. False where the kernel has no Landlock.
bool restrictFiles();
// Allows only the system calls decoding needs from here on; false where the
// kernel has no seccomp (the other limits still hold).
bool enterSeccomp();
// The CPU time the next picture may take, counted from now.
void allowCpuSeconds(int seconds);
// The address-space limit set.
qint64 addressSpaceLimit();

} // namespace WorkerSandbox

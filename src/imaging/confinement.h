#pragma once

// Confines the calling process for good with an allow-list of system calls: from here on it can
// read and write the descriptors it holds, use memory, start threads and end.
// It can open, create, rename, delete or change no file, create no socket, start no program and no
// process, and reach no other process by signal, limit, priority or tracing. Applies to every
// thread started afterwards; call it before starting any that must be confined. Throws
// std::runtime_error with a German message when the kernel refuses the filter.
//
// A helper that waits for its job confines itself before the job arrives: with job_socket it may
// also receive on that descriptor (the job, with the descriptors of its files) and set its own
// wall-time alarm, which counts from the job's arrival.
void confine(int job_socket = -1);

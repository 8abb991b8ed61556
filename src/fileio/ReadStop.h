// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>

namespace fc {

/**
 * A stop request that file reads obey: while `*flag` is set, a read ends within about 100 ms (a pipe is waited
 * on in such steps, a file is read in chunks) and the load fails with readStoppedText. The command line hands
 * its signal flag here; nullptr (the default) reads to the end.
 */
void setReadStopFlag(const std::atomic<bool>* flag);

/**
 * A flag for the calling thread's reads alone, besides the process's: a load begun ahead on a thread of its own is
 * ended by its owner without stopping any other read. nullptr: none.
 */
void setThreadReadStopFlag(const std::atomic<bool>* flag);

/** True when the flag handed to setReadStopFlag(), or this thread's own, is set. */
bool readStopRequested();

/** The error text of a load that a stop request ended. */
inline constexpr const char* readStoppedText = "stopped while reading";

} // namespace fc

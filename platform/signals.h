// SPDX-License-Identifier: MIT
// Requests to end a run (Ctrl-C, a termination, a closed terminal or
// console) and a closed standard output.
// posix.cpp and windows.cpp implement it for their system.
#ifndef KTF_PLATFORM_SIGNALS_H
#define KTF_PLATFORM_SIGNALS_H

// From here on a request to end the run (Ctrl-C, a termination, a closed
// terminal or console) is noted instead of ending the process, and a closed
// standard output is a failed write instead of the end of the process.
void catchInterrupts();

// From here on a closed standard output (a pipe whose reader has gone) is
// a failed write instead of the end of the process.
void ignoreClosedOutput();

// Requests to end the run go to the process's other threads, never to this
// one: a thread that only waits on the system leaves them to the thread
// that acts on them.
void blockInterruptsInThisThread();

// 0 while no request to end the run came; else the status that the run ends
// with: 128 + the signal's number (130 for Ctrl-C).
int interruptStatus();

#endif

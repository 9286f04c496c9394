// SIGTERM, SIGINT and SIGHUP ask a job to stop; it stops at the next chunk boundary, never
// inside a write, and says what the drive holds.
#pragma once

#include <string>

#include "helper/failure.h"

namespace helper {

/// Installs handlers for SIGTERM, SIGINT and SIGHUP that only record the signal (no SA_RESTART,
/// so a blocked progress line gives way).
void catchStopSignals();

/// The first stop signal received, or 0.
int stopSignal();

/// True once a stop was asked for.
bool stopRequested();

/// A descriptor that becomes readable when a stop is asked for and stays readable: poll it
/// beside anything a job waits on (a pipe, a socket, a child) so that a stop ends the wait at
/// once instead of at the next chunk. Never read from it. Valid for the whole process.
int stopFd();

/// Records `sig` as if it had been received (tests; 0 clears it).
void requestStop(int sig);

/// The interrupted failure: "stopped by SIGTERM " + `when`.
std::unexpected<Failure> stopped(int sig, const std::string& when);

}  // namespace helper

// Asking a job to stop: a "STOP" line on standard input (how the application asks), or SIGTERM
// or SIGINT. The job stops at once wherever it waits, never inside a write, wipes what it must
// and says what the drive holds.
#pragma once

#include <string>

#include "helper/failure.h"

namespace helper {

/// What stopSignal() reports for a "STOP" line: not a signal number.
inline constexpr int kStopLine = -1;

/// Installs handlers for SIGTERM and SIGINT that only record the signal (no SA_RESTART, so a
/// blocked progress line gives way). SIGHUP is ignored: a terminal or session going away is
/// the application going away, which never stops a write.
void catchStopSignals();

/// Reads standard input (`fd`) on a thread of its own: a line "STOP" asks for a stop; any other
/// line is ignored; the end of input (the application closed) is not a stop, and the thread
/// simply ends. False (with errno's reason in `why`) when no thread can be started.
bool watchStopLines(int fd, std::string* why = nullptr);

/// The first stop asked for: its signal number, kStopLine, or 0.
int stopSignal();

/// True once a stop was asked for.
bool stopRequested();

/// A descriptor that becomes readable when a stop is asked for and stays readable: poll it
/// beside anything a job waits on (a pipe, a socket, a child) so that a stop ends the wait at
/// once instead of at the next chunk. Never read from it. Valid for the whole process.
int stopFd();

/// In a child forked to work for the job (source/child.h), first thing: its copy of stopFd()
/// becomes a descriptor of its own at the same number, so that nothing the child does with it
/// (it may run code the user's image steers) reaches the waits of the helper.
void detachStopInChild();

/// Records `sig` (a signal number or kStopLine) as if it had been asked for (tests; 0 clears
/// it).
void requestStop(int sig);

/// Keeps `fd` (the image, after a stop) from being closed by this process: on a FUSE file
/// system the close waits, uninterruptibly, for its server to answer, which a stalled one never
/// does. exitLeavingBehind() hands it over instead.
void leaveBehind(int fd);

/// Exits with `status` at once when something was left behind: a process of its own shares the
/// descriptor table and closes it (in descriptor order, so standard output ends first; it may
/// then wait on the stalled file for as long as that takes), and this process's exit closes
/// nothing. Returns when nothing was left behind.
void exitLeavingBehind(int status);

/// The interrupted failure: "stopped by SIGTERM " + `when`, or "stopped on request " + `when`
/// for a STOP line.
std::unexpected<Failure> stopped(int sig, const std::string& when);

}  // namespace helper

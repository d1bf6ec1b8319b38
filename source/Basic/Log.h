#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace kestrolin
{
// Threshold: a message is written when its level is at most logLevel. Set by main from LOG_LEVEL.
extern int logLevel;
// Where log lines go; standard output unless a test redirects it.
extern FILE* logStream;

// Writes "[seconds.millis] ", level-1 blanks and the formatted message as one flushed line.
// The time counts from the first Log call of the process, whatever its level.
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Number of "[Error] …" lines written so far at level 1 or below (counted also when the level hides
// them). Lets a caller tell whether a failure has already been named in the log.
long LoggedErrors();

// Forgets the start time, so the next Log call starts the clock again (tests only).
void ResetLogClock();

// A moment as the log's time column reads it: the low 32 bits of the epoch seconds, and the
// milliseconds of that second.
struct LogTime
{
  uint32_t seconds;
  uint32_t milliseconds;
};

// Where the log reads the time: the wall clock (gettimeofday) unless `clock` is set; null sets the
// wall clock again (tests give their own, to know the time column exactly).
using LogClock = LogTime (*)();
void SetLogClock(LogClock clock);

// The notes of the log: its "[Warning] …" and "[Error] …" lines (level 1 or below, whatever the
// level shown; a leading '-' left out), each ended by '\n', appended to `notes` while it is set
// (null: none), up to `limit` bytes. The server keeps those of a build and a solve, the reasons
// a client may ask for.
void CollectLogNotes(std::string* notes, size_t limit);

// The text of the last "[Error] …" line logged (without its time); "" before the first.
const char* LastLoggedError();
}

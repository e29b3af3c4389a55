#pragma once
// The program has been asked to end (a termination signal): long work that runs on the
// user-interface thread, where the signal's own handling cannot reach it, reads this and stops
// (a report's script and layout do). Set from a signal handler; cleared once the request is served.
void SetProgramEnding(bool value);
bool ProgramEnding();

// The framework's process-wide start and stop, around the application's life.
//
// Kolm_InitExtras runs once on the main thread before any framework thread starts: it seeds the
// random generator, creates the safe-pointer lock, starts the thread system with the caller as the
// main thread (holding the cooperative lock), creates the main thread's task host and registers the
// string-block deallocator. Kolm_KillExtras runs once on the main thread at termination: it destroys
// the posted-message task (a task of the main host, so it goes first), then the main task host, then
// stops the thread system, which lists threads still allocated.
//
// Neither tests whether it already ran. Strings, reference counting, random numbers and the debug
// channel work before the start; everything else of the framework starts lazily on first use.
#pragma once

void Kolm_InitExtras();
void Kolm_KillExtras();

// The patch engine's segment prompt answered with the open chooser: when a built-in patch misses one
// of its numbered segment files, the user is asked for it with a files-only open chooser that shows
// the engine's localised prompt.
//
// The engine runs the prompt on the main thread (it queues it there and waits), so the chooser's modal
// loop never runs on a patch thread. The application registers the prompt once at start-up; until it
// does, a missing segment ends the join as cancelled.
#pragma once

// Registers the chooser as the patch engine's segment prompt (replacing any other).
void RegisterPatchSegmentPromptWithFileChooser();
// Removes it again (the engine then cancels on a missing segment).
void UnregisterPatchSegmentPromptWithFileChooser();

/*
 * Answers the patch engine's segment prompt with an open chooser; the segment number goes unused,
 * and a cancelled chooser answers the empty path.
 */
#include "widgets/CXFileNavPatchSegmentPrompt.h"

#include "patch/OrvanePatchSegments.h"
#include "widgets/CXFileNav.h"

void RegisterPatchSegmentPromptWithFileChooser()
{
    SetPatchSegmentPromptFunction([](unsigned int, const CXString& prompt) {
        CXFileNavOpen chooser;
        chooser.SetPrompt(prompt);
        chooser.Exec();
        return chooser.GetFile();
    });
}

void UnregisterPatchSegmentPromptWithFileChooser()
{
    SetPatchSegmentPromptFunction(PatchSegmentPromptFunction());
}

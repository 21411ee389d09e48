// The procedure of OrvaneTask_ApplyFilePatches after its release: the pre-flight check, the
// installation data, applying the operations, the commit or the rollback, and the final phase.
//
// Not built yet. Until it is, a released task ends at once as failed with a detail that says so, so
// that nothing is changed and no caller mistakes the task for a finished one. This whole file is
// replaced when the procedure is written.

#include "patch/OrvaneTask_ApplyFilePatches.h"

void OrvaneTask_ApplyFilePatches::RunReleasedPatch()
{
    PatchLog("OrvaneTask_ApplyFilePatches::Proc> the patch procedure is not part of this build");
    Publish(ProgressInfo::STATE_FAILED, 1.0f, CXString(), CXString("$orvane_task_patch_not_viable"),
            CXString("OrvaneTask_ApplyFilePatches::Proc> the patch procedure is not part of this build"));
    LogStateFailed();
}

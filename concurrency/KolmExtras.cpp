#include "concurrency/KolmExtras.h"

#include "concurrency/CXMessagePost.h"
#include "concurrency/CXSafePointer.h"
#include "concurrency/CXTask.h"
#include "concurrency/CXThread.h"
#include "foundation/CXRandom.h"
#include "foundation/CXString.h"

void Kolm_InitExtras()
{
    CXRandom::Seed();
    CXSafePointerBase::CreateSafePointerMutex();
    CXThread::CXInit();
    CXTaskHost::InitCurrentThreadTaskHost();
    CXString::CXInit();
}

void Kolm_KillExtras()
{
    // Fixed order: the posted-message task leaves the main host when it is destroyed, so it goes
    // before the host, and the host before the thread system.
    CXMessagePostTask::KillSingleton();
    CXTaskHost::KillCurrentThreadTaskHost();
    CXThread::CXKill();
}

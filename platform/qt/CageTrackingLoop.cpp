/*
 * Counts the live scopes, so nested ones report tracking until the last ends.
 */
#include "platform/qt/CageTrackingLoop.h"

namespace {

int s_depth = 0;

} // namespace

CageTrackingLoop::Scope::Scope() { ++s_depth; }

CageTrackingLoop::Scope::~Scope() { --s_depth; }

bool CageTrackingLoop::IsTracking() { return s_depth > 0; }

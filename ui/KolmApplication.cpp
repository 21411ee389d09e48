/*
 * Defines the one g_kolmApplication pointer, null until something sets it.
 */
#include "ui/KolmApplication.h"

CXMessageTarget* g_kolmApplication = nullptr;

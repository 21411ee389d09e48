// Which sanitizers this translation unit is compiled with, for gcc and clang alike: each of
// KOLM_ADDRESS_SANITIZER, KOLM_THREAD_SANITIZER and KOLM_UNDEFINED_SANITIZER is 1 when it is on and 0
// when it is not, so code tests them with #if.
//
// gcc says so with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang only through
// __has_feature(address_sanitizer) and __has_feature(thread_sanitizer): code that read gcc's macros
// alone took a clang sanitizer build for a plain one. Neither compiler says when the
// undefined-behaviour sanitizer is on; the build defines KOLM_SANITIZE_UNDEFINED then (the address
// sanitizer build, CMakeLists.txt), and a clang that knows the feature says it too.
//
// This header only tells; the sanitizers' own interfaces (<sanitizer/...>) stay with the code that
// calls them.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KOLM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLM_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KOLM_ADDRESS_SANITIZER
#define KOLM_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define KOLM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOLM_THREAD_SANITIZER 1
#endif
#endif
#ifndef KOLM_THREAD_SANITIZER
#define KOLM_THREAD_SANITIZER 0
#endif

#if defined(KOLM_SANITIZE_UNDEFINED)
#define KOLM_UNDEFINED_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define KOLM_UNDEFINED_SANITIZER 1
#endif
#endif
#ifndef KOLM_UNDEFINED_SANITIZER
#define KOLM_UNDEFINED_SANITIZER 0
#endif

// Any of them: a build whose allocator and reports are the sanitizers' own.
#define KOLM_ANY_SANITIZER (KOLM_ADDRESS_SANITIZER || KOLM_THREAD_SANITIZER || KOLM_UNDEFINED_SANITIZER)

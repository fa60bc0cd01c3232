// Lock rules the compiler checks. Clang's thread-safety analysis (-Wthread-safety) reads
// these attributes: a member GUARDED_BY a mutex may only be touched with that mutex held, a
// function that REQUIRES it may only be called with it held, one that EXCLUDES it only
// without it. Other compilers (GCC, the Windows cross compiler) see nothing; the clang build
// of the program checks the rules for every platform.
#pragma once

#if defined(__clang__)
#define ORVIK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ORVIK_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock (the text names its kind in the warnings).
#define CAPABILITY(x) ORVIK_THREAD_ATTRIBUTE(capability(x))
// A type whose objects hold a lock from construction to destruction (a scoped lock).
#define SCOPED_CAPABILITY ORVIK_THREAD_ATTRIBUTE(scoped_lockable)
// The member may be read and written only with the lock held.
#define GUARDED_BY(x) ORVIK_THREAD_ATTRIBUTE(guarded_by(x))
// What the pointer points to may be touched only with the lock held.
#define PT_GUARDED_BY(x) ORVIK_THREAD_ATTRIBUTE(pt_guarded_by(x))
// The caller holds the lock(s) when it calls.
#define REQUIRES(...) ORVIK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The function takes the lock(s) and returns holding them.
#define ACQUIRE(...) ORVIK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// The function takes the lock when it returns `result` (try_lock).
#define TRY_ACQUIRE(...) ORVIK_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The function lets go of the lock(s) it was called holding.
#define RELEASE(...) ORVIK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The caller must not hold the lock(s): the function takes them itself (no self-deadlock).
#define EXCLUDES(...) ORVIK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// After the call the analysis takes the lock as held (a check the analysis cannot make
// itself, such as two names for one mutex).
#define ASSERT_CAPABILITY(x) ORVIK_THREAD_ATTRIBUTE(assert_capability(x))
// The function returns a reference to the lock (for rules written on another object).
#define RETURN_CAPABILITY(x) ORVIK_THREAD_ATTRIBUTE(lock_returned(x))
// The function is not checked. Each use says why on its line.
#define NO_THREAD_SAFETY_ANALYSIS ORVIK_THREAD_ATTRIBUTE(no_thread_safety_analysis)

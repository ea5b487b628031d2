#pragma once

#include <QAtomicInteger>
#include <QThread>

#include <functional>

// Once-protocol and holder for the shell's process-wide managers.
//
// `callOnce` runs `creator` exactly once per `flag` across all threads (0 = not made, 1 = being made,
// 2 = made); late callers yield until the maker is done and then see its result.
// A creator that throws does not leave the flag at "being made": the flag drops back to 0 and the
// exception goes on to the caller whose creator threw, so exactly one of the waiting threads takes
// over and tries again with its own creator. No waiter yields for ever, and every caller either
// sees a finished instance or receives the exception of its own attempt.
void callOnce(const std::function<void()> &creator, QBasicAtomicInt &flag);

namespace SingletonDetail {
// Hands `deleter` to the exit-time clean-up. Clean-ups run after `main` has returned, in ascending
// `exitRank`, so managers that others lean on (settings, paths) go last.
void registerExitCleanup(int exitRank, void (*deleter)());
}

// Exit rank of a managed class; the managers whose order matters specialise it beside their class.
template<typename T>
constexpr int singletonExitRank = 0;

// Lazily made single instance of T, created on the first call from any thread and deleted after
// `main` has returned. T needs a public default constructor and is made without a parent.
template<typename T>
class Singleton
{
public:
    // The single instance; never null once the call returns. The holder owns it.
    static T *instance()
    {
        if (s_flag.loadAcquire() == 2)
            return s_instance;
        callOnce([] {
            T *made = new T();
            T *previous = s_instance;
            s_instance = made;
            if (previous && previous != made)
                delete previous;
            else
                SingletonDetail::registerExitCleanup(singletonExitRank<T>, &Singleton<T>::destroy);
        }, s_flag);
        return s_instance;
    }

private:
    static void destroy()
    {
        delete s_instance;
        s_instance = nullptr;
    }

    static inline T *s_instance = nullptr;
    static inline QBasicAtomicInt s_flag = Q_BASIC_ATOMIC_INITIALIZER(0);
};

#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "Utils/PeriodicTaskThread.h"

extern const char ThreadName_ActionExecutorThread[];

// Runs queued actions one after another, in queue order, on a worker thread of
// its own. An action that throws a std::exception is logged and queued again at
// the end, to run in a later cycle. add() may be called from any thread,
// including from an action. Actions still queued at a stop are kept for the
// next start; at destruction they are deleted without running.
class ActionExecutorThread
    : public PeriodicTaskThread<ActionExecutorThread, ThreadName_ActionExecutorThread> {
public:
    class Action {
    public:
        virtual void execute() = 0;
        virtual ~Action() = default;
    };

    // First in, first out; owns the queued actions.
    class ActionQueue {
    public:
        ActionQueue() = default;
        ActionQueue(const ActionQueue&) = delete;
        ActionQueue& operator=(const ActionQueue&) = delete;
        ~ActionQueue();
        void put(Action* action);
        // The first action, or null when the queue is empty.
        Action* get();
        bool empty();

    private:
        std::recursive_mutex mutex;
        std::deque<Action*> actions;
    };

    // The process-wide executor; lives for the whole process and is stopped at exit.
    static ActionExecutorThread* Instance();

    ActionExecutorThread() = default;
    ~ActionExecutorThread() override;

    // All forms throw std::runtime_error "ActionExecutorThread is not running"
    // on a stopped executor and then queue nothing.
    void add(Action* action);
    void add(void (*fn)());
    void add(void (*fn)(void*), void* arg);
    void add(std::function<void()> fn);
    // Any other callable (a capturing lambda, a bound member).
    template <class F,
              class = std::enable_if_t<!std::is_function<std::remove_pointer_t<std::decay_t<F>>>::value &&
                                       !std::is_same<std::decay_t<F>, std::function<void()>>::value &&
                                       !std::is_convertible<F, Action*>::value &&
                                       std::is_invocable<std::decay_t<F>&>::value>>
    void add(F&& fn) {
        add(std::function<void()>(std::forward<F>(fn)));
    }

protected:
    void proceed() override;
    int period() override { return 5000; }
    // An action queued after proceed() found the queue empty runs at once,
    // not a period later; after an action threw, the cycle waits its period.
    void wait() override;

private:
    friend void qv_log_detail::stopGlobalExecutorAtExit();

    void addOwned(std::unique_ptr<Action> action);

    ActionQueue queue;
    // The last cycle ended with an action that threw (worker thread only).
    bool retrying = false;
};

class LambdaAction : public ActionExecutorThread::Action {
public:
    explicit LambdaAction(void (*fn)()) : fn(fn) {}
    void execute() override { fn(); }

private:
    void (*fn)();
};

class LambdaAction1Arg : public ActionExecutorThread::Action {
public:
    LambdaAction1Arg(void (*fn)(void*), void* arg) : fn(fn), arg(arg) {}
    void execute() override { fn(arg); }

private:
    void (*fn)(void*);
    void* arg;
};

class FunctionAction : public ActionExecutorThread::Action {
public:
    explicit FunctionAction(std::function<void()> fn) : fn(std::move(fn)) {}
    void execute() override { fn(); }

private:
    std::function<void()> fn;
};

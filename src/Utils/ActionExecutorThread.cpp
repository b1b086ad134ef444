/*
 * Implements the queue and the worker cycle. add() puts an action into the locked queue and wakes
 * the worker. The worker's proceed() then takes actions one at a time and runs them until the
 * queue is empty. Instance() records the process-wide executor in g_executor so the exit hook can
 * stop it.
 */
#include "Utils/ActionExecutorThread.h"

#include <stdexcept>

const char ThreadName_ActionExecutorThread[] = "ActionExecutorThread";

namespace {
std::atomic<ActionExecutorThread*> g_executor{nullptr};
}

void qv_log_detail::stopGlobalExecutorAtExit() {
    // Null until Instance() first runs, and then there is nothing to stop.
    if (ActionExecutorThread* executor = g_executor.load()) executor->stopFromDestructor();
}

ActionExecutorThread::ActionQueue::~ActionQueue() {
    // Actions still queued are deleted without running.
    for (Action* action : actions) delete action;
}

void ActionExecutorThread::ActionQueue::put(Action* action) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    actions.push_back(action);
}

ActionExecutorThread::Action* ActionExecutorThread::ActionQueue::get() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (actions.empty()) return nullptr;
    Action* first = actions.front();
    actions.pop_front();
    return first;
}

bool ActionExecutorThread::ActionQueue::empty() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return actions.empty();
}

ActionExecutorThread* ActionExecutorThread::Instance() {
    // A function-local static is built once even when threads race, and the executor is never
    // deleted.
    static ActionExecutorThread* const instance = [] {
        ActionExecutorThread* created = new ActionExecutorThread;
        g_executor = created;
        qv_log_detail::armExitShutdown();
        return created;
    }();
    return instance;
}

ActionExecutorThread::~ActionExecutorThread() { stopFromDestructor(); }

void ActionExecutorThread::add(Action* action) {
    // On a stopped executor the action is not queued and stays the caller's.
    if (!running) throw std::runtime_error("ActionExecutorThread is not running");
    queue.put(action);
    waiter.notify();
}

void ActionExecutorThread::addOwned(std::unique_ptr<Action> action) {
    // Ownership is released only after add() returns. If add() throws, the unique_ptr deletes the
    // action.
    add(action.get());
    action.release();
}

void ActionExecutorThread::add(void (*fn)()) {
    // Checked first so a stopped executor allocates nothing.
    if (!running) throw std::runtime_error("ActionExecutorThread is not running");
    addOwned(std::make_unique<LambdaAction>(fn));
}

void ActionExecutorThread::add(void (*fn)(void*), void* arg) {
    if (!running) throw std::runtime_error("ActionExecutorThread is not running");
    addOwned(std::make_unique<LambdaAction1Arg>(fn, arg));
}

void ActionExecutorThread::add(std::function<void()> fn) {
    if (!running) throw std::runtime_error("ActionExecutorThread is not running");
    addOwned(std::make_unique<FunctionAction>(std::move(fn)));
}

void ActionExecutorThread::wait() {
    // After a throw, the wait ignores the queue, so the requeued action is not retried at once.
    if (retrying) {
        retrying = false;
        waiter.wait(period());
        return;
    }
    // The predicate ends the wait early when an action was queued after proceed() returned.
    waiter.wait(period(), [this] { return !queue.empty(); });
}

void ActionExecutorThread::proceed() {
    if (!running) return;
    for (;;) {
        // get() locks only for the pop, so other threads and the running action can add()
        // meanwhile.
        Action* action = queue.get();
        if (!action) return;
        try {
            action->execute();
        } catch (const std::exception& e) {
            LOG_ERROR("ERROR while excuting action: '%s', retrying", e.what());
            // The failed action goes to the back of the queue, or is deleted if the executor
            // stopped meanwhile. Rethrowing ends this cycle, so actions behind it wait for the
            // next one.
            retrying = true;
            if (running)
                queue.put(action);
            else
                delete action;
            throw;
        }
        delete action;
        // A stop during an action ends the cycle and leaves the rest queued.
        if (!running) return;
    }
}

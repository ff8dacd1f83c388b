/*
 * Maps each thread id to the message loop registered for it, under one mutex. Init creates the map
 * and Term drops it; without a map, adding and removing return false and lookups return null. The
 * loops are not owned: whoever registers one keeps it alive until it is removed.
 */
#include "AppModule.h"

namespace winkit {

AppModule module;

HRESULT AppModule::Init(HINSTANCE instance) {
    instance_ = instance;
    mainThreadId_ = ::GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(lock_);
    loops_ = std::make_unique<std::map<DWORD, MessageLoop*>>();
    return S_OK;
}

void AppModule::Term() {
    std::lock_guard<std::mutex> guard(lock_);
    loops_.reset();
}

bool AppModule::AddMessageLoop(MessageLoop* loop) {
    std::lock_guard<std::mutex> guard(lock_);
    if (loops_ == nullptr) {
        return false;
    }
    // emplace leaves an existing entry alone, so a second loop on the same thread yields false and
    // the first stays registered.
    return loops_->emplace(::GetCurrentThreadId(), loop).second;
}

bool AppModule::RemoveMessageLoop() {
    std::lock_guard<std::mutex> guard(lock_);
    return loops_ != nullptr && loops_->erase(::GetCurrentThreadId()) > 0;
}

MessageLoop* AppModule::GetMessageLoop(DWORD threadId) {
    std::lock_guard<std::mutex> guard(lock_);
    if (loops_ == nullptr) {
        return nullptr;
    }
    auto found = loops_->find(threadId);
    return found == loops_->end() ? nullptr : found->second;
}

}  // namespace winkit

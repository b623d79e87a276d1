// Kv::Object and Kv::Singleton: the roots of the effects library's classes.
//
// Every manager of the library (the logger, the task manager, the graphics manager, ...) exists
// once, is created with new, and publishes itself in its own global instance pointer from its
// constructor; its destructor clears the pointer. Other code reaches a manager only through
// that pointer (`Kv::sTask::Instance()` and so on), and a null pointer means "not running".
#pragma once

#include <mutex>

namespace Kv {

// The root class: its one virtual operation is the destructor, so owners delete through it.
class Object {
public:
    Object() = default;
    virtual ~Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
};

// A manager: one instance, one mutex guarding the lists that several threads change.
class Singleton : public Object {
public:
    Singleton() = default;
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

    std::mutex& Mutex() { return mutex_; }

private:
    std::mutex mutex_;
};

}  // namespace Kv

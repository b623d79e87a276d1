// A growable array of counted values in 16 bytes (pointer, 32-bit size and capacity): the
// storage of script arrays. Values move by copying their bits, as a counted value is a plain
// value; a release that may run scripts happens once the array is consistent.
#pragma once

#include "sqobject.h"

// Holds the values of a script array as a pointer with 32-bit size and capacity, growing through
// Reallocate by moving raw bits to the new block. Every operation that drops values first puts the
// array into its new shape and only then releases them, through a local value or a local vector
// whose destructor runs at return. Callers that pass a value which may live in this array get it
// copied before any storage moves.
class SQValueVector {
public:
    SQValueVector() = default;
    explicit SQValueVector(size_t n) { resize(n); }
    SQValueVector(const SQValueVector& o) { assign(o.begin(), o.end()); }
    SQValueVector(SQValueVector&& o) noexcept { swap(o); }
    // Copy and swap: the old contents die with copy, after this vector already holds o's values.
    SQValueVector& operator=(const SQValueVector& o) {
        if (this != &o) {
            SQValueVector copy(o);
            swap(copy);
        }
        return *this;
    }
    SQValueVector& operator=(SQValueVector&& o) noexcept {
        // Moving from itself leaves the vector as it was: old takes the contents and the swap
        // gives them back; otherwise the previous contents are released as old goes out of scope.
        SQValueVector old;
        old.swap(o);
        swap(old);
        return *this;
    }
    ~SQValueVector() {
        for (uint32_t i = 0; i < _size; i++) _data[i].~SQObjectPtr();
        sq_vmfree(_data, (size_t)_cap * sizeof(SQObjectPtr));
    }

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    SQObjectPtr* data() { return _data; }
    SQObjectPtr* begin() { return _data; }
    SQObjectPtr* end() { return _data + _size; }
    const SQObjectPtr* begin() const { return _data; }
    const SQObjectPtr* end() const { return _data + _size; }
    SQObjectPtr& operator[](size_t i) { return _data[i]; }
    const SQObjectPtr& operator[](size_t i) const { return _data[i]; }
    SQObjectPtr& back() { return _data[_size - 1]; }

    void swap(SQValueVector& o) noexcept {
        std::swap(_data, o._data);
        std::swap(_size, o._size);
        std::swap(_cap, o._cap);
    }
    void reserve(size_t n) {
        if (n > _cap) Reallocate(n);
    }
    void push_back(const SQObject& v) {
        if (_size == _cap) {
            SQObjectPtr keep(v);  // v may be one of the values that move
            // With _cap and _size both 4, Grown(5) gives 8; an empty vector grows to 1.
            Reallocate(Grown(_size + 1));
            new (&_data[_size]) SQObjectPtr(std::move(keep));
        } else {
            new (&_data[_size]) SQObjectPtr(v);
        }
        _size++;
    }
    void emplace_back(const SQObject& v) { push_back(v); }
    void pop_back() {
        // The last value leaves its slot before the slot is destroyed, so its release runs at
        // return with _size already reduced.
        SQObjectPtr last = std::move(_data[_size - 1]);
        _data[--_size].~SQObjectPtr();
    }
    SQObjectPtr* insert(SQObjectPtr* pos, const SQObject& v) {
        // The offset is taken before Reallocate, which may move _data; pos must lie in [begin,
        // end].
        size_t at = (size_t)(pos - _data);
        SQObjectPtr keep(v);
        if (_size == _cap) Reallocate(Grown(_size + 1));
        memmove((void*)(_data + at + 1), (const void*)(_data + at), (_size - at) * sizeof(SQObjectPtr));
        new (&_data[at]) SQObjectPtr(std::move(keep));
        _size++;
        return _data + at;
    }
    SQObjectPtr* erase(SQObjectPtr* pos) {
        size_t at = (size_t)(pos - _data);
        // As in pop_back, the erased value is released at return, after the tail has closed the
        // gap.
        SQObjectPtr old = std::move(_data[at]);
        _data[at].~SQObjectPtr();
        memmove((void*)(_data + at), (const void*)(_data + at + 1), (_size - at - 1) * sizeof(SQObjectPtr));
        _size--;
        return _data + at;
    }
    void assign(const SQObjectPtr* first, const SQObjectPtr* last) {
        SQValueVector n;
        n.Reallocate((size_t)(last - first));
        // n is complete before the swap, so a range inside this vector is read while its values
        // are still held.
        for (; first != last; ++first) new (&n._data[n._size++]) SQObjectPtr(*first);
        swap(n);
    }
    void resize(size_t n) { resize(n, SQObjectPtr()); }
    void resize(size_t n, const SQObject& fill) {
        if (n < _size) {
            // The tail is released after the array has its new size.
            SQValueVector tail;
            tail.Reallocate(_size - n);
            memcpy((void*)tail._data, (const void*)(_data + n), (_size - n) * sizeof(SQObjectPtr));
            // tail now owns the cut values; its destructor releases them at return.
            tail._size = _size - (uint32_t)n;
            _size = (uint32_t)n;
            return;
        }
        SQObjectPtr keep(fill);
        if (n > _cap) Reallocate(n);
        while (_size < n) new (&_data[_size++]) SQObjectPtr(keep);
    }
    void clear() {
        SQValueVector old;
        swap(old);
    }

private:
    // Capacities double from 1, as a standard vector's do (fewer odd-sized holes in the heap).
    size_t Grown(size_t need) const { return need > (size_t)_cap * 2 ? need : (_cap ? (size_t)_cap * 2 : 1); }
    void Reallocate(size_t n) {
        // Keeps the byte size under 2^31 and the count within the 32-bit _cap.
        if (n > 0x7FFFFFFFu / sizeof(SQObjectPtr)) throw std::bad_alloc();
        if (n == 0) {
            sq_vmfree(_data, (size_t)_cap * sizeof(SQObjectPtr));
            _data = nullptr;
            _cap = 0;
            return;
        }
        // Elements move as bits inside sq_vmrealloc; pointers into the old block do not survive
        // this call.
        _data = static_cast<SQObjectPtr*>(sq_vmrealloc((void*)_data, (size_t)_cap * sizeof(SQObjectPtr), n * sizeof(SQObjectPtr)));
        _cap = (uint32_t)n;
    }

    SQObjectPtr* _data = nullptr;
    uint32_t _size = 0;
    uint32_t _cap = 0;
};
